// Entry points of SherpaOnnxSession (three of them asynchronous) and VadSession.

#include "ffi/vocalquill-ffi/callback_proxies.hpp"
#include "ffi/vocalquill-ffi/export.hpp"
#include "ffi/vocalquill-ffi/future.hpp"
#include "ffi/vocalquill-ffi/sherpa_session.hpp"
#include "ffi/vocalquill-ffi/vad_session.hpp"
#include "ffi/vocalquill-ffi/vocalquill_ffi.h"

using namespace vq;
using namespace vq::ffi;

namespace {

// The asynchronous entries report every failure through the future, so nothing may escape
// them; a failure to even build the future object is beyond reporting.
template <class F>
uint64_t future_entry(F&& f) noexcept {
  // Entries using this wrapper have no status argument, so the returned handle is their one
  // channel for reporting anything.
  try {
    return f();
  } catch (...) {
    std::fputs("[FFI] could not create a future\n", stderr);
    // Returning 0 is no way out, since the shell would go on to poll it as the address of a
    // future.
    std::abort();
  }
}

}  // namespace

extern "C" uint64_t vocalquill_ffi_fn_constructor_sherpaonnxsession_new(CoreBuffer config, uint64_t callback) {
  OwnedBuffer c(config);
  return future_entry([&] {
    // The proxy comes first so that the shell's handle has an owner on the failure paths below,
    // where it is dropped as the lambda returns.
    auto proxy = lift_callback<SttPartialCallbackProxy>(callback);
    SttConfig cfg;
    try {
      cfg = lift_arg<SttConfig>("config", c);
    } catch (const ArgError& e) {
      // The failed future carries the same flat type as a successful one, because the shell picks
      // the poll, complete and free functions by that type before it knows the outcome.
      return failed_future<uint64_t>(e);
    } catch (const std::exception& e) {
      // lift_arg turns only a LiftError into an ArgError. Other exceptions, such as a failed
      // allocation, are given the argument's name here.
      return failed_future<uint64_t>(ArgError{"config", e.what()});
    }
    // The lambda converts the finished session into a handle with one reference, so the future
    // completes with an ordinary object handle that the shell must release.
    return start_future<uint64_t>(SherpaOnnxSession::create(std::move(cfg), std::move(proxy)),
                                  [](std::shared_ptr<SherpaOnnxSession> s) { return new_handle(std::move(s)); });
  });
}

VQ_EXPORT_OBJECT_LIFETIME(sherpaonnxsession, SherpaOnnxSession)

namespace {

// The method's reference is released at the call; the task keeps the object alive while it runs.
template <class Flat, class Start>
uint64_t async_method(uint64_t self, CoreBuffer opts, Start start) {
  OwnedBuffer o(opts);
  // The copy must precede the release: with a count of 1 the release deletes the box, and reading
  // the object from it afterwards would touch freed memory.
  std::shared_ptr<SherpaOnnxSession> session = box_of<SherpaOnnxSession>(self).object;
  release_handle<SherpaOnnxSession>(self);
  return future_entry([&] {
    SttOpts parsed;
    try {
      // Malformed options come back through the future, yet self has already been consumed by
      // then.
      parsed = lift_arg<SttOpts>("opts", o);
    } catch (const ArgError& e) {
      return failed_future<Flat>(e);
    } catch (const std::exception& e) {
      return failed_future<Flat>(ArgError{"opts", e.what()});
    }
    // Only a reference is passed on; the local pointer covers the session until start has
    // returned.
    return start(*session, std::move(parsed));
  });
}

}  // namespace

extern "C" uint64_t vocalquill_ffi_fn_method_sherpaonnxsession_finalize(uint64_t self, CoreBuffer opts) {
  // The template argument fixes the type of the failed futures and must match the one given to
  // start_future.
  return async_method<CoreBuffer>(self, opts, [](SherpaOnnxSession& s, SttOpts o) {
    return start_future<CoreBuffer>(s.finalize(std::move(o)), [](std::string t) { return lower_string(t); });
  });
}

extern "C" uint64_t vocalquill_ffi_fn_method_sherpaonnxsession_transcribe_partial(uint64_t self, CoreBuffer opts) {
  // Unit stands for no result, so the shell drives this future with the functions ending in _void.
  return async_method<Unit>(self, opts, [](SherpaOnnxSession& s, SttOpts o) {
    return start_future<Unit>(s.transcribe_partial(std::move(o)), [](Unit u) { return u; });
  });
}

extern "C" void vocalquill_ffi_fn_method_sherpaonnxsession_cancel(uint64_t self, CoreCallStatus* st) {
  method_call<SherpaOnnxSession, void>(self, st, [&](SherpaOnnxSession& s) { s.cancel(); });
}

extern "C" int8_t vocalquill_ffi_fn_method_sherpaonnxsession_has_vad(uint64_t self, CoreCallStatus* st) {
  // The value 0 covers both a missing detector and a failed call; the status tells them apart.
  return method_call<SherpaOnnxSession, int8_t>(self, st,
                                                [&](SherpaOnnxSession& s) { return int8_t(s.has_vad() ? 1 : 0); });
}

extern "C" void vocalquill_ffi_fn_method_sherpaonnxsession_push_audio(uint64_t self, CoreBuffer samples,
                                                                     CoreCallStatus* st) {
  OwnedBuffer a(samples);
  // The samples are decoded into a vector before the session is called, so a malformed buffer
  // pushes no audio at all.
  method_call<SherpaOnnxSession, void>(
      self, st, [&](SherpaOnnxSession& s) { s.push_audio(lift_arg<std::vector<float>>("samples", a)); });
}

extern "C" void vocalquill_ffi_fn_method_sherpaonnxsession_set_inference_opts(uint64_t self, CoreBuffer opts,
                                                                             CoreCallStatus* st) {
  OwnedBuffer a(opts);
  // Options that fail to lift leave the session's current ones in place, as the setter is not
  // reached.
  method_call<SherpaOnnxSession, void>(
      self, st, [&](SherpaOnnxSession& s) { s.set_inference_opts(lift_arg<SttOpts>("opts", a)); });
}

extern "C" uint64_t vocalquill_ffi_fn_constructor_vadsession_new(CoreBuffer config, uint64_t callback,
                                                                 CoreCallStatus* st) {
  OwnedBuffer c(config);
  // Made outside the guarded body, the proxy stays owned by this function until it is moved into
  // create, so a config that fails to lift still frees the shell's handle.
  auto proxy = lift_callback<VadSegmentCallbackProxy>(callback);
  return guarded<uint64_t>(st, [&]() -> uint64_t {
    auto cfg = lift_arg<VadConfig>("config", c);
    auto r = VadSession::create(cfg, std::move(proxy));
    // A returned error is reported with code 1 and its lowered value; exceptions take the code 2
    // route through guarded.
    if (!r.ok()) {
      fail_status(st, 1, lower(r.error()));
      return 0;
    }
    return new_handle(std::move(r.value()));
  });
}

// The clone-before-call rule holds for these handles too, since both methods below go through
// method_call.
VQ_EXPORT_OBJECT_LIFETIME(vadsession, VadSession)

extern "C" void vocalquill_ffi_fn_method_vadsession_cancel(uint64_t self, CoreCallStatus* st) {
  method_call<VadSession, void>(self, st, [&](VadSession& s) { s.cancel(); });
}

extern "C" void vocalquill_ffi_fn_method_vadsession_push_audio(uint64_t self, CoreBuffer samples,
                                                              CoreCallStatus* st) {
  OwnedBuffer a(samples);
  // A decoding error skips the push and is reported with code 2, but the handle's reference is
  // still released.
  method_call<VadSession, void>(self, st,
                                [&](VadSession& s) { s.push_audio(lift_arg<std::vector<float>>("samples", a)); });
}
