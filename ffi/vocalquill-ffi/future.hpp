#pragma once

// The core's future object behind each asynchronous call: the call (a Task polled on the
// shell's thread), one scheduler slot for the shell's continuation, and the outcome, which
// complete hands out once. The handle the shell holds is the address of a heap shared_ptr;
// wakers hold the object weakly, so it goes with free.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/shared-types/result.hpp"
#include "ffi/vocalquill-ffi/export.hpp"
#include "ffi/vocalquill-ffi/task.hpp"
#include "ffi/vocalquill-ffi/vocalquill_ffi.h"

namespace vq::ffi {

// The flat value of a call; void calls use Unit.
template <class Flat>
class Call {
 public:
  virtual ~Call() = default;
  // Runs the call until it waits (false) or has finished (true). Never throws.
  virtual bool poll(const Waker& waker) = 0;
  // The outcome, once; code 3 when there is none (not finished, or already taken).
  virtual Flat complete(CoreCallStatus* st) = 0;
};

class FutureBase : public std::enable_shared_from_this<FutureBase> {
 public:
  virtual ~FutureBase() = default;
  void poll(VqFutureContinuation callback, std::uint64_t data);
  void cancel();
  void wake();

 protected:
  virtual bool run(const Waker& waker) = 0;
  std::mutex call_mutex_;

 private:
  void store(VqFutureContinuation callback, std::uint64_t data);
  enum class Slot { empty, woken, waiting, cancelled };
  std::mutex slot_mutex_;
  Slot slot_ = Slot::empty;
  VqFutureContinuation callback_ = nullptr;
  std::uint64_t data_ = 0;
};

template <class Flat>
class Future final : public FutureBase {
 public:
  explicit Future(std::unique_ptr<Call<Flat>> call) : call_(std::move(call)) {}

  Flat complete(CoreCallStatus* st) {
    std::lock_guard lock(call_mutex_);
    if (!call_) {
      if (st) st->code = 3;
      return Flat{};
    }
    Flat v = call_->complete(st);
    call_.reset();  // whatever remains of the call goes with the outcome
    return v;
  }
  void drop_call() {
    std::lock_guard lock(call_mutex_);
    call_.reset();
  }

 private:
  bool run(const Waker& waker) override { return call_ ? call_->poll(waker) : true; }
  std::unique_ptr<Call<Flat>> call_;
};

template <class Flat>
std::uint64_t future_handle(std::unique_ptr<Call<Flat>> call) {
  auto* box = new std::shared_ptr<Future<Flat>>(std::make_shared<Future<Flat>>(std::move(call)));
  return reinterpret_cast<std::uint64_t>(box);
}
template <class Flat>
std::shared_ptr<Future<Flat>>& future_of(std::uint64_t handle) {
  return *reinterpret_cast<std::shared_ptr<Future<Flat>>*>(handle);
}
template <class Flat>
void free_future(std::uint64_t handle) {
  auto* box = &future_of<Flat>(handle);
  (*box)->cancel();
  (*box)->drop_call();
  delete box;
}

// A call whose argument could not be lifted: it ends at its first poll with code 2.
template <class Flat>
class FailedCall final : public Call<Flat> {
 public:
  explicit FailedCall(std::string message) : message_(std::move(message)) {}
  bool poll(const Waker&) override { return true; }
  Flat complete(CoreCallStatus* st) override {
    if (taken_) {
      if (st) st->code = 3;
    } else {
      fail_status(st, 2, message_);
    }
    taken_ = true;
    return Flat{};
  }

 private:
  std::string message_;
  bool taken_ = false;
};

// A call whose body is a Task yielding Result<V, E>; `lower` turns V into the flat value and E
// is lowered as the declared error (code 1). An exception of the body is its panic (code 2).
template <class Flat, class V, class E, class Lower>
class TaskCall final : public Call<Flat> {
 public:
  TaskCall(Task<Result<V, E>> task, Lower lower) : task_(std::move(task)), lower_(std::move(lower)) {}

  bool poll(const Waker& waker) override {
    if (finished_) return true;
    try {
      if (!task_.poll(waker)) return false;
      result_.emplace(task_.take());
    } catch (const std::exception& e) {
      panic_ = e.what();
    } catch (...) {
      panic_ = "Unknown panic!";
    }
    finished_ = true;
    task_.reset();  // the call's arguments, a method's object among them
    return true;
  }

  Flat complete(CoreCallStatus* st) override {
    if (!finished_ || taken_) {
      if (st) st->code = 3;
      return Flat{};
    }
    taken_ = true;
    if (panic_) {
      fail_status(st, 2, *panic_);
      return Flat{};
    }
    Result<V, E> r = std::move(*result_);
    result_.reset();
    return guarded<Flat>(st, [&]() -> Flat {
      if (!r.ok()) {
        fail_status(st, 1, lower(r.error()));
        return Flat{};
      }
      return lower_(std::move(r.value()));
    });
  }

 private:
  Task<Result<V, E>> task_;
  Lower lower_;
  std::optional<Result<V, E>> result_;
  std::optional<std::string> panic_;
  bool finished_ = false;
  bool taken_ = false;
};

template <class Flat, class V, class E, class Lower>
std::uint64_t start_future(Task<Result<V, E>> task, Lower lower) {
  return future_handle<Flat>(
      std::make_unique<TaskCall<Flat, V, E, Lower>>(std::move(task), std::move(lower)));
}
template <class Flat>
std::uint64_t failed_future(const ArgError& e) {
  return future_handle<Flat>(std::make_unique<FailedCall<Flat>>(arg_error_text(e)));
}

}  // namespace vq::ffi
