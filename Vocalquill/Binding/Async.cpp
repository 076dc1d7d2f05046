/*
 * Drives the core's futures to completion through jobs on the main queue. Each poll parks its call
 * in a handle map; the continuation takes the entry out and posts the next step, which finishes
 * the call or polls again. The executor, shared behind a mutex, must be installed before the first
 * post.
 */
#include "Vocalquill/Binding/Async.hpp"

#include <cstdio>
#include <mutex>

namespace vqapp {

namespace {

struct Executor {
  std::mutex mutex;
  MainExecutor post;
};
Executor& executor() {
  static auto* e = new Executor();  // never destroyed: core threads may post at exit
  return *e;
}

}  // namespace

void setMainExecutor(MainExecutor post) {
  std::lock_guard lock(executor().mutex);
  executor().post = std::move(post);
}

void postToMain(std::function<void()> job) {
  MainExecutor post;
  {
    std::lock_guard lock(executor().mutex);
    // Copied so the lock is released before the poster runs; one that re-entered postToMain would
    // otherwise deadlock.
    post = executor().post;
  }
  if (!post) fatalError("the binding has no main executor");
  post(std::move(job));
}

HandleMap<PendingCall>& waitingCalls() {
  static auto* map = new HandleMap<PendingCall>();
  return *map;
}

void futureContinuationCallback(std::uint64_t data, std::int8_t code) {
  std::shared_ptr<PendingCall> call;
  try {
    call = waitingCalls().remove(data);
  } catch (const BindingInternalError&) {
    std::printf("futureContinuationCallback invalid handle\n");
    std::fflush(stdout);
    return;
  }
  call->resume(code);
}

// The map's lock is not held across poll, so a continuation from inside poll cannot block.
void PendingCall::pollOnce() {
  // Inserted before poll_, since the continuation may look the handle up before poll_ returns.
  std::uint64_t handle = waitingCalls().insert(shared_from_this());
  ensureVocalquillFfiInitialized();
  poll_(future_, &futureContinuationCallback, handle);
}

void PendingCall::resume(std::int8_t code) {
  postToMain([self = shared_from_this(), code] {
    if (code == 0) {
      self->finish_(self->future_);
    } else {
      self->pollOnce();
    }
  });
}

}  // namespace vqapp
