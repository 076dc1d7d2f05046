/*
 * Lets the shell drive a core task by polling: a poll runs the task once and then either calls the
 * continuation with 0, meaning finished or cancelled, or keeps it for a later wake, which calls it
 * with 1, meaning poll again. A single slot under slot_mutex_ records whether a continuation
 * waits, a wake came early or the future was cancelled. That lock is dropped before any
 * continuation is called, since the continuation may poll again at once. The macros at the end
 * export these operations for each flat type and namespace.
 */
#include "ffi/vocalquill-ffi/future.hpp"

namespace vq::ffi {

void FutureBase::poll(VqFutureContinuation callback, std::uint64_t data) {
  {
    std::unique_lock lock(slot_mutex_);
    if (slot_ == Slot::cancelled) {
      lock.unlock();
      callback(data, 0);
      return;
    }
  }
  // The waker holds the future weakly, so a wake that arrives after the shell has freed it does
  // nothing.
  std::weak_ptr<FutureBase> weak = weak_from_this();
  Waker waker = [weak] {
    if (auto self = weak.lock()) self->wake();
  };
  bool ready;
  {
    // One thread at a time may run the task. slot_mutex_ is not held here, because the task may
    // call the waker from inside run.
    std::lock_guard lock(call_mutex_);
    ready = run(waker);
  }
  if (ready) {
    callback(data, 0);
  } else {
    store(callback, data);
  }
}

// A wake that came while the call ran (or between polls) is not lost: the continuation is
// called at once instead of being stored.
void FutureBase::store(VqFutureContinuation callback, std::uint64_t data) {
  std::unique_lock lock(slot_mutex_);
  switch (slot_) {
    case Slot::woken:
      slot_ = Slot::empty;
      lock.unlock();
      callback(data, 1);
      return;
    // This catches a cancel that came after the check at the top of poll, while the task was
    // running.
    case Slot::cancelled:
      lock.unlock();
      callback(data, 0);
      return;
    case Slot::empty:
    case Slot::waiting:
      slot_ = Slot::waiting;
      callback_ = callback;
      data_ = data;
      return;
  }
}

void FutureBase::wake() {
  std::unique_lock lock(slot_mutex_);
  if (slot_ == Slot::waiting) {
    // Emptying the slot before the call makes each stored continuation fire once, even when two
    // wakes race.
    slot_ = Slot::empty;
    auto cb = callback_;
    auto data = data_;
    lock.unlock();
    cb(data, 1);
  } else if (slot_ == Slot::empty) {
    // Further wakes before the next store change nothing, so several of them collapse into one
    // extra poll.
    slot_ = Slot::woken;
  }
}

void FutureBase::cancel() {
  std::unique_lock lock(slot_mutex_);
  // This has to be read before the slot is overwritten. Nothing here leaves the cancelled state
  // again, so later polls answer 0 and later wakes are ignored.
  bool had = slot_ == Slot::waiting;
  auto cb = callback_;
  auto data = data_;
  slot_ = Slot::cancelled;
  lock.unlock();
  if (had) cb(data, 0);
}

}  // namespace vq::ffi

namespace {

template <class Flat>
Flat complete_future(std::uint64_t handle, CoreCallStatus* st) {
  // For the void set Flat is Unit, and the cast to Ret in the macro below discards it.
  return vq::ffi::future_of<Flat>(handle)->complete(st);
}

}  // namespace

// Flat types the interface never uses still get their four entries, in both namespaces.
#define VQ_DEFINE_FUTURE_SET(ns, suffix, Flat, Ret)                                              \
  extern "C" void ffi_##ns##_future_poll_##suffix(uint64_t f, VqFutureContinuation cb,           \
                                                  uint64_t data) {                               \
    vq::ffi::future_of<Flat>(f)->poll(cb, data);                                                 \
  }                                                                                              \
  extern "C" Ret ffi_##ns##_future_complete_##suffix(uint64_t f, CoreCallStatus* st) {           \
    return static_cast<Ret>(complete_future<Flat>(f, st));                                       \
  }                                                                                              \
  extern "C" void ffi_##ns##_future_cancel_##suffix(uint64_t f) {                                \
    vq::ffi::future_of<Flat>(f)->cancel();                                                       \
  }                                                                                              \
  extern "C" void ffi_##ns##_future_free_##suffix(uint64_t f) { vq::ffi::free_future<Flat>(f); }
// VQ_FUTURE_TYPES supplies just a suffix and a type, so each namespace needs its own adapter; here
// the flat type is also the C return type.
#define VQ_FUTURE_FFI(suffix, type) VQ_DEFINE_FUTURE_SET(vocalquill_ffi, suffix, type, type)
#define VQ_FUTURE_TRAITS(suffix, type) VQ_DEFINE_FUTURE_SET(vocalquill_traits, suffix, type, type)
VQ_FUTURE_TYPES(VQ_FUTURE_FFI)
VQ_FUTURE_TYPES(VQ_FUTURE_TRAITS)
VQ_DEFINE_FUTURE_SET(vocalquill_ffi, void, vq::Unit, void)
VQ_DEFINE_FUTURE_SET(vocalquill_traits, void, vq::Unit, void)
