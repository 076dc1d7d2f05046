#pragma once

// Resumable bodies of the interface's asynchronous calls. A `Task<T>` is a lazy C++ coroutine
// that the caller drives with `poll`: each poll runs the body on the polling thread until it
// waits for blocking work (`co_await run_blocking(job)`) or finishes. When the blocking work
// completes on the runtime's pool, the waker given to the latest poll is called, and the next
// poll resumes the body where it stopped.
//
// An exception escaping the body is kept and rethrown by `take`: it is the call's panic.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "ffi/vocalquill-ffi/runtime.hpp"

namespace vq::ffi {

using Waker = std::function<void()>;

namespace detail {

// What a suspended body waits for: set `done` and wake whoever polled last.
struct WaitState {
  std::mutex mutex;
  bool done = false;
  Waker waker;

  void complete() {
    Waker w;
    {
      std::lock_guard lock(mutex);
      done = true;
      w = waker;
    }
    if (w) w();
  }
};

struct PromiseBase {
  std::shared_ptr<WaitState> waiting;  // set while the body is suspended on blocking work
  Waker waker;
  std::exception_ptr error;
};

}  // namespace detail

template <class T>
class Task {
 public:
  struct promise_type : detail::PromiseBase {
    std::optional<T> value;
    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    template <class U>
    void return_value(U&& v) {
      value.emplace(std::forward<U>(v));
    }
    void unhandled_exception() { error = std::current_exception(); }
  };

  Task() = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  // Runs the body until it waits or finishes; true when finished. `waker` is called (on any
  // thread, possibly before poll returns) when a wait ends.
  bool poll(Waker waker) {
    auto& p = handle_.promise();
    if (handle_.done()) return true;
    if (p.waiting) {
      std::unique_lock lock(p.waiting->mutex);
      if (!p.waiting->done) {
        p.waiting->waker = waker;
        return false;
      }
      lock.unlock();
      p.waiting.reset();
    }
    p.waker = std::move(waker);
    handle_.resume();
    return handle_.done();
  }

  bool done() const { return handle_ && handle_.done(); }

  // The body's value; rethrows its exception. Call once, after poll returned true.
  T take() {
    auto& p = handle_.promise();
    if (p.error) std::rethrow_exception(p.error);
    return std::move(*p.value);
  }

  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
  std::coroutine_handle<promise_type> handle_;
};

namespace detail {

template <class F>
class BlockingAwaiter {
 public:
  using R = std::invoke_result_t<F&>;

  explicit BlockingAwaiter(F job) : job_(std::move(job)), state_(std::make_shared<State>()) {}

  bool await_ready() const noexcept { return false; }

  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    auto& promise = static_cast<PromiseBase&>(h.promise());
    state_->waker = promise.waker;
    promise.waiting = state_;
    Runtime::instance().spawn_blocking([state = state_, job = std::move(job_)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          job();
          state->result.emplace(true);
        } else {
          state->result.emplace(job());
        }
      } catch (...) {
        state->error = std::current_exception();
      }
      state->complete();
    });
  }

  R await_resume() {
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<R>) return std::move(*state_->result);
  }

 private:
  struct State : WaitState {
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
    std::exception_ptr error;
  };
  F job_;
  std::shared_ptr<State> state_;
};

}  // namespace detail

// `co_await run_blocking(job)` runs `job` on the runtime's blocking pool and resumes the body
// with its result at the next poll. An exception from `job` is rethrown inside the body.
template <class F>
detail::BlockingAwaiter<F> run_blocking(F job) {
  return detail::BlockingAwaiter<F>(std::move(job));
}

}  // namespace vq::ffi
