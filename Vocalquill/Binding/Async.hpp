#pragma once

// Asynchronous calls into the core, awaited from the main thread: the call returns a future
// handle, the shell polls it, and the core's continuation (which may arrive on any thread, even
// inside poll) is only ever turned into a job posted to the main queue, never resumed inline.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "Vocalquill/Binding/CoreCall.hpp"
#include "Vocalquill/Binding/HandleMap.hpp"

namespace vqapp {

// How the binding reaches the main thread; the application installs the Qt event loop's
// poster once, tests their own loop. Jobs must run later, in order, on that thread.
using MainExecutor = std::function<void(std::function<void()>)>;
void setMainExecutor(MainExecutor executor);
void postToMain(std::function<void()> job);

// The value of an asynchronous call, or the error it threw.
template <class T>
class AsyncResult {
 public:
  AsyncResult() : v_(std::exception_ptr()) {}
  AsyncResult(T value) : v_(std::move(value)) {}
  AsyncResult(std::exception_ptr error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  // The value, or rethrows the error (FfiSherpaError or BindingInternalError).
  T& get() {
    if (!ok()) std::rethrow_exception(std::get<1>(v_));
    return std::get<0>(v_);
  }
  std::exception_ptr error() const { return ok() ? nullptr : std::get<1>(v_); }

 private:
  std::variant<T, std::exception_ptr> v_;
};

// The continuation passed to every poll: `data` names the waiting call.
void futureContinuationCallback(std::uint64_t data, std::int8_t code);

// One poll loop in flight; an entry of the map of waiting calls per poll.
class PendingCall : public std::enable_shared_from_this<PendingCall> {
 public:
  using Poll = void (*)(std::uint64_t, VqFutureContinuation, std::uint64_t);
  PendingCall(std::uint64_t future, Poll poll, std::function<void(std::uint64_t)> finish)
      : future_(future), poll_(poll), finish_(std::move(finish)) {}
  void pollOnce();
  void resume(std::int8_t code);

 private:
  std::uint64_t future_;
  Poll poll_;
  std::function<void(std::uint64_t)> finish_;
};
HandleMap<PendingCall>& waitingCalls();

// Runs one asynchronous call: `start` (on the main thread) lowers the arguments and returns
// the future; when ready it is completed with the declared error E, lifted, freed, and `done`
// receives the outcome on the main thread.
template <class E, class Flat, class T>
void runAsyncCall(std::function<std::uint64_t()> start, PendingCall::Poll poll,
                  std::function<Flat(std::uint64_t, CoreCallStatus*)> complete,
                  void (*freeFuture)(std::uint64_t), std::function<T(Flat)> liftValue,
                  std::function<void(AsyncResult<T>)> done) {
  postToMain([=] {
    ensureVocalquillFfiInitialized();
    std::uint64_t future = start();
    auto finish = [=](std::uint64_t f) {
      AsyncResult<T> result;
      try {
        Flat flat = coreCallWithError<E>([&](CoreCallStatus* st) { return complete(f, st); });
        result = AsyncResult<T>(liftValue(std::move(flat)));
      } catch (...) {
        result = AsyncResult<T>(std::current_exception());
      }
      ensureVocalquillFfiInitialized();
      freeFuture(f);
      done(std::move(result));
    };
    std::make_shared<PendingCall>(future, poll, finish)->pollOnce();
  });
}

}  // namespace vqapp
