#pragma once

// The core's holders of the shell's callback objects. Each proxy keeps the shell's handle and
// calls the table the shell registered for its interface; dropping the proxy frees the handle.
// A failure status from the shell becomes a Panic, except the declared TransportError of send.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ffi/vocalquill-ffi/foreign_callbacks.hpp"
#include "ffi/vocalquill-ffi/vocalquill_ffi.h"

namespace vq::ffi {

// The registered table of one interface; empty until the shell registers it.
template <class Vtable>
std::atomic<const Vtable*>& vtable_slot() {
  static std::atomic<const Vtable*> slot{nullptr};
  return slot;
}

// "UnexpectedCallbackError(reason: "...")", the reason quoted and escaped.
std::string unexpected_callback_error(std::string_view reason);

template <class Vtable>
class CallbackProxy {
 public:
  explicit CallbackProxy(std::uint64_t handle) : handle_(handle) {}
  CallbackProxy(const CallbackProxy&) = delete;
  CallbackProxy& operator=(const CallbackProxy&) = delete;
  ~CallbackProxy();
  std::uint64_t handle() const { return handle_; }

 protected:
  const Vtable& vtable() const;
  std::uint64_t handle_;
};

class FfiSttCallbackProxy final : public FfiSttCallback, CallbackProxy<VqVtableFfiSttCallback> {
 public:
  using CallbackProxy::CallbackProxy;
  void start_streaming(RecordingMode mode) override;
  FinalTranscript stop_streaming() override;
};

// The session's texts for the two calls made for every update and commit, the live transcript
// and the committed text, are valid UTF-8 by construction (the session repairs what it takes
// in) and go out without a second walk over them; every other text is checked on its way out.
class FfiTextInjectorCallbackProxy final : public FfiTextInjectorCallback,
                                           CallbackProxy<VqVtableFfiTextInjectorCallback> {
 public:
  using CallbackProxy::CallbackProxy;
  SegmentHandle begin_segment() override;
  InjectionResult update_segment(SegmentHandle handle, const std::string& text) override;
  InjectionResult replace_segment(SegmentHandle handle, const std::string& polished) override;
  InjectionResult commit_all_via_clipboard(const std::string& full_text) override;
};

class FfiLlmTransportProxy final : public FfiLlmTransport, CallbackProxy<VqVtableFfiLlmTransport> {
 public:
  using CallbackProxy::CallbackProxy;
  Result<HttpResponse, TransportError> send(const HttpRequest& request) override;
};

class FfiUiCallbackProxy final : public FfiUiCallback, CallbackProxy<VqVtableFfiUiCallback> {
 public:
  using CallbackProxy::CallbackProxy;
  void on_state_change(SessionState state) override;
  void show_notification(const std::string& msg, NotificationLevel level) override;
  void on_live_transcript(const std::string& transcript) override;
};

class SttPartialCallbackProxy final : public SttPartialCallback,
                                      CallbackProxy<VqVtableSttPartialCallback> {
 public:
  using CallbackProxy::CallbackProxy;
  void on_partial(const std::string& text) override;
  void on_error(const std::string& message) override;
  void on_segment_transcript(const std::string& text) override;
};

class VadSegmentCallbackProxy final : public VadSegmentCallback,
                                      CallbackProxy<VqVtableVadSegmentCallback> {
 public:
  using CallbackProxy::CallbackProxy;
  void on_segment(const std::vector<float>& samples) override;
  void on_error(const std::string& message) override;
};

// Lifting a callback handle argument: the proxy owns the handle from here on.
template <class Proxy>
std::shared_ptr<Proxy> lift_callback(std::uint64_t handle) {
  return std::make_shared<Proxy>(handle);
}

}  // namespace vq::ffi
