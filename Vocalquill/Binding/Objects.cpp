/*
 * Carries the wrappers' calls across to the core's C functions. A synchronous method takes a clone
 * of its handle, lowers its arguments into core buffers, calls through coreCall, which checks the
 * status, and lifts what comes back. The clone comes first, so a wrapper without a core object is
 * caught before a buffer is made. Calls that report to a continuation hand the same pieces to
 * runAsyncCall. Binding errors in synchronous methods stop the program through mustSucceed, while
 * cloneHandle and the VadSession constructor can throw.
 */
#include "Vocalquill/Binding/Objects.hpp"

#include "Vocalquill/Binding/CallbackTables.hpp"
#include "Vocalquill/Binding/CoreCall.hpp"

namespace vqapp {

namespace {

// A wrapper made from no handle has no core object behind it: the core would take 0 for the
// address of one. Its calls fail here instead, with the binding's own error.
std::uint64_t cloneOf(std::uint64_t handle, std::uint64_t (*clone)(std::uint64_t, CoreCallStatus*)) {
  // Thrown outside mustSucceed, so a caller of cloneHandle can catch it; a failure of the clone
  // call itself stops the program.
  if (handle == 0) throw BindingInternalError::unexpectedNullPointer();
  return mustSucceed([&] { return coreCall([&](CoreCallStatus* st) { return clone(handle, st); }); });
}

// The clone a method call consumes; a wrapper without a core object stops the program with the
// binding's error, as any failure of a call that declares no error does.
template <class Wrapper>
std::uint64_t methodHandle(const Wrapper& wrapper) {
  return mustSucceed([&] { return wrapper.cloneHandle(); });
}

// For the asynchronous calls, whose failures go to their continuation: the error arrives there,
// on the main thread, like any other.
template <class T>
bool failedForNoHandle(std::uint64_t handle, std::function<void(AsyncResult<T>)>& done) {
  // After a true result `done` has been moved away, so the caller must return without using it.
  if (handle != 0) return false;
  postToMain([done = std::move(done)] {
    done(AsyncResult<T>(std::make_exception_ptr(BindingInternalError::unexpectedNullPointer())));
  });
  return true;
}

void release(std::uint64_t handle, void (*free)(std::uint64_t, CoreCallStatus*)) {
  // A NoHandle wrapper has no reference to give back. This runs from the destructors, which may
  // not throw, and mustSucceed turns a binding error into a stop.
  if (handle == 0) return;
  mustSucceed([&] { coreCall([&](CoreCallStatus* st) { free(handle, st); }); });
}

}  // namespace

// FfiSession

FfiSession::FfiSession(std::shared_ptr<FfiSttCallback> stt, std::shared_ptr<FfiTextInjectorCallback> injector,
                       std::shared_ptr<FfiLlmTransport> transport, std::shared_ptr<FfiUiCallback> ui,
                       const std::optional<std::string>& apiKey, bool polishEnabled,
                       const std::vector<std::string>& customTerms, const std::string& provider,
                       const std::string& model)
    : handle_(0) {
  // coreCall runs the same guard, but only after the callbacks and arguments below have been
  // lowered, so it is run here first.
  ensureVocalquillFfiInitialized();
  std::uint64_t s = lowerCallback(std::move(stt));
  std::uint64_t i = lowerCallback(std::move(injector));
  std::uint64_t t = lowerCallback(std::move(transport));
  std::uint64_t u = lowerCallback(std::move(ui));
  // handle_ stays 0 until the core has returned the new object. The key and the terms go as
  // serialised values, provider and model as raw strings without a length.
  handle_ = mustSucceed([&] {
    CoreBuffer key = lower(apiKey);
    std::int8_t polish = polishEnabled ? 1 : 0;
    CoreBuffer terms = lower(customTerms), p = lowerString(provider), m = lowerString(model);
    return coreCall([&](CoreCallStatus* st) {
      return vocalquill_ffi_fn_constructor_ffisession_new(s, i, t, u, key, polish, terms, p, m, st);
    });
  });
}

FfiSession::~FfiSession() { release(handle_, &vocalquill_ffi_fn_free_ffisession); }

std::uint64_t FfiSession::cloneHandle() const { return cloneOf(handle_, &vocalquill_ffi_fn_clone_ffisession); }

void FfiSession::cancelSession() {
  std::uint64_t self = methodHandle(*this);
  mustSucceed([&] {
    coreCall([&](CoreCallStatus* st) { vocalquill_ffi_fn_method_ffisession_cancel_session(self, st); });
  });
}

void FfiSession::deliverPolishResult(SegmentHandle handle, const std::optional<std::string>& polished) {
  std::uint64_t self = methodHandle(*this);
  mustSucceed([&] {
    // The handle is a shared type and the text is not, so the two buffers come from different
    // namespaces. Id 5 makes seven 0 bytes and a 5. An absent text makes a single 0; the text hi
    // makes a 1, the length 0 0 0 2 and the two letters.
    CoreBuffer h = lower(handle), p = lower(polished);
    coreCall([&](CoreCallStatus* st) {
      vocalquill_ffi_fn_method_ffisession_deliver_polish_result(self, h, p, st);
    });
  });
}

void FfiSession::onPartialTranscript(const std::string& partial) {
  std::uint64_t self = methodHandle(*this);
  mustSucceed([&] {
    // lower() would put a 4-byte length in front, which a top-level string must not have.
    CoreBuffer p = lowerString(partial);
    coreCall([&](CoreCallStatus* st) { vocalquill_ffi_fn_method_ffisession_on_partial_transcript(self, p, st); });
  });
}

void FfiSession::onSegmentTranscript(const std::string& text) {
  std::uint64_t self = methodHandle(*this);
  mustSucceed([&] {
    CoreBuffer t = lowerString(text);
    coreCall([&](CoreCallStatus* st) { vocalquill_ffi_fn_method_ffisession_on_segment_transcript(self, t, st); });
  });
}

void FfiSession::onTriggerEvent(TriggerEvent event) {
  std::uint64_t self = methodHandle(*this);
  mustSucceed([&] {
    CoreBuffer e = lower(event);
    coreCall([&](CoreCallStatus* st) { vocalquill_ffi_fn_method_ffisession_on_trigger_event(self, e, st); });
  });
}

SessionState FfiSession::state() {
  std::uint64_t self = methodHandle(*this);
  // The lift is inside mustSucceed too, so a buffer that does not hold exactly one valid
  // SessionState stops the program. lift hands the buffer back even when reading throws.
  return mustSucceed([&] {
    return lift<SessionState>(
        coreCall([&](CoreCallStatus* st) { return vocalquill_ffi_fn_method_ffisession_state(self, st); }));
  });
}

std::vector<PendingPolish> FfiSession::takePendingPolishes() {
  std::uint64_t self = methodHandle(*this);
  return mustSucceed([&] {
    return lift<std::vector<PendingPolish>>(coreCall(
        [&](CoreCallStatus* st) { return vocalquill_ffi_fn_method_ffisession_take_pending_polishes(self, st); }));
  });
}

// SherpaOnnxSession

SherpaOnnxSession::~SherpaOnnxSession() { release(handle_, &vocalquill_ffi_fn_free_sherpaonnxsession); }

std::uint64_t SherpaOnnxSession::cloneHandle() const {
  return cloneOf(handle_, &vocalquill_ffi_fn_clone_sherpaonnxsession);
}

void SherpaOnnxSession::create(const SttConfig& config, std::shared_ptr<SttPartialCallback> callback,
                               std::function<void(AsyncResult<std::shared_ptr<SherpaOnnxSession>>)> done) {
  // The three future functions must fit the second template argument, the raw result type, here a
  // 64-bit handle. config and callback are captured by value, so starting the call does not depend
  // on the caller's objects.
  runAsyncCall<FfiSherpaError, std::uint64_t, std::shared_ptr<SherpaOnnxSession>>(
      [config, callback] {
        CoreBuffer c = lower(config);
        std::uint64_t cb = lowerCallback(callback);
        return vocalquill_ffi_fn_constructor_sherpaonnxsession_new(c, cb);
      },
      &ffi_vocalquill_ffi_future_poll_u64, &ffi_vocalquill_ffi_future_complete_u64,
      &ffi_vocalquill_ffi_future_free_u64,
      [](std::uint64_t handle) {
        // The lifted handle's reference is traded for a clone owned by the new wrapper.
        SherpaOnnxSession lifted(UnsafeFromHandle{}, handle);
        // The clone is taken while `lifted` still holds its reference; `lifted` then goes out of
        // scope and frees that one. Freeing first could end the object before the new wrapper had
        // its own reference.
        return std::make_shared<SherpaOnnxSession>(UnsafeFromHandle{}, lifted.cloneHandle());
      },
      std::move(done));
}

void SherpaOnnxSession::finalize(const SttOpts& opts, std::function<void(AsyncResult<std::string>)> done) {
  if (failedForNoHandle(handle_, done)) return;
  // Handle 0 has been turned away above, so the null-pointer error cannot arise here. The clone
  // belongs to the call from now on and is passed to the core by the start function.
  std::uint64_t self = cloneHandle();
  runAsyncCall<FfiSherpaError, CoreBuffer, std::string>(
      [self, opts] {
        CoreBuffer o = lower(opts);
        return vocalquill_ffi_fn_method_sherpaonnxsession_finalize(self, o);
      },
      &ffi_vocalquill_ffi_future_poll_buffer, &ffi_vocalquill_ffi_future_complete_buffer,
      &ffi_vocalquill_ffi_future_free_buffer, [](CoreBuffer b) { return liftString(b); }, std::move(done));
}

void SherpaOnnxSession::transcribePartial(const SttOpts& opts,
                                          std::function<void(AsyncResult<std::monostate>)> done) {
  if (failedForNoHandle(handle_, done)) return;
  std::uint64_t self = cloneHandle();
  // The core's result is void, which cannot be passed on as a value, so std::monostate stands for
  // it both as raw and as lifted result.
  runAsyncCall<FfiSherpaError, std::monostate, std::monostate>(
      [self, opts] {
        CoreBuffer o = lower(opts);
        return vocalquill_ffi_fn_method_sherpaonnxsession_transcribe_partial(self, o);
      },
      &ffi_vocalquill_ffi_future_poll_void,
      [](std::uint64_t f, CoreCallStatus* st) {
        ffi_vocalquill_ffi_future_complete_void(f, st);
        return std::monostate{};
      },
      &ffi_vocalquill_ffi_future_free_void, [](std::monostate v) { return v; }, std::move(done));
}

void SherpaOnnxSession::cancel() {
  std::uint64_t self = methodHandle(*this);
  mustSucceed([&] {
    coreCall([&](CoreCallStatus* st) { vocalquill_ffi_fn_method_sherpaonnxsession_cancel(self, st); });
  });
}

bool SherpaOnnxSession::hasVad() {
  std::uint64_t self = methodHandle(*this);
  return mustSucceed([&] {
    return liftBool(coreCall([&](CoreCallStatus* st) { return vocalquill_ffi_fn_method_sherpaonnxsession_has_vad(self, st); }));
  });
}

void SherpaOnnxSession::pushAudio(const std::vector<float>& samples) {
  std::uint64_t self = methodHandle(*this);
  mustSucceed([&] {
    // The samples are copied twice, into the serialised bytes and from there into a core buffer: a
    // 4-byte count, then 4 bytes each, so 480 samples make 1924 bytes.
    CoreBuffer s = lower(samples);
    coreCall([&](CoreCallStatus* st) { vocalquill_ffi_fn_method_sherpaonnxsession_push_audio(self, s, st); });
  });
}

void SherpaOnnxSession::setInferenceOpts(const SttOpts& opts) {
  std::uint64_t self = methodHandle(*this);
  mustSucceed([&] {
    CoreBuffer o = lower(opts);
    coreCall([&](CoreCallStatus* st) { vocalquill_ffi_fn_method_sherpaonnxsession_set_inference_opts(self, o, st); });
  });
}

// VadSession

VadSession::VadSession(const VadConfig& config, std::shared_ptr<VadSegmentCallback> callback) : handle_(0) {
  CoreBuffer c = lower(config);
  std::uint64_t cb = lowerCallback(std::move(callback));
  // Not wrapped in mustSucceed: an FfiVadError lifted from the status, or a binding error, leaves
  // the constructor. The destructor does not run then, and there is no handle to release.
  handle_ = coreCallWithError<FfiVadError>(
      [&](CoreCallStatus* st) { return vocalquill_ffi_fn_constructor_vadsession_new(c, cb, st); });
}

VadSession::~VadSession() { release(handle_, &vocalquill_ffi_fn_free_vadsession); }

std::uint64_t VadSession::cloneHandle() const { return cloneOf(handle_, &vocalquill_ffi_fn_clone_vadsession); }

void VadSession::cancel() {
  std::uint64_t self = methodHandle(*this);
  mustSucceed([&] { coreCall([&](CoreCallStatus* st) { vocalquill_ffi_fn_method_vadsession_cancel(self, st); }); });
}

void VadSession::pushAudio(const std::vector<float>& samples) {
  std::uint64_t self = methodHandle(*this);
  mustSucceed([&] {
    CoreBuffer s = lower(samples);
    coreCall([&](CoreCallStatus* st) { vocalquill_ffi_fn_method_vadsession_push_audio(self, s, st); });
  });
}

}  // namespace vqapp
