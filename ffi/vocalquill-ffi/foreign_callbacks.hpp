#pragma once

// The shell's callback objects as the core holds them. Each interface is implemented by a
// proxy that calls the shell's registered callback table; releasing the last reference frees
// the shell's handle. Any failure the shell reports (other than the declared TransportError of
// `send`) is thrown as an exception by the proxy, which the core treats as a panic.

#include <cstdint>
#include <string>
#include <vector>

#include "core/shared-types/result.hpp"
#include "core/shared-types/types.hpp"

namespace vq::ffi {

class FfiSttCallback {
 public:
  virtual ~FfiSttCallback() = default;
  virtual void start_streaming(RecordingMode mode) = 0;
  virtual FinalTranscript stop_streaming() = 0;
};

class FfiTextInjectorCallback {
 public:
  virtual ~FfiTextInjectorCallback() = default;
  virtual SegmentHandle begin_segment() = 0;
  virtual InjectionResult update_segment(SegmentHandle handle, const std::string& text) = 0;
  virtual InjectionResult replace_segment(SegmentHandle handle, const std::string& polished) = 0;
  virtual InjectionResult commit_all_via_clipboard(const std::string& full_text) = 0;
};

class FfiLlmTransport {
 public:
  virtual ~FfiLlmTransport() = default;
  virtual Result<HttpResponse, TransportError> send(const HttpRequest& request) = 0;
};

class FfiUiCallback {
 public:
  virtual ~FfiUiCallback() = default;
  virtual void on_state_change(SessionState state) = 0;
  virtual void show_notification(const std::string& msg, NotificationLevel level) = 0;
  virtual void on_live_transcript(const std::string& transcript) = 0;
};

// Callback object of the local-recognition session.
class SttPartialCallback {
 public:
  virtual ~SttPartialCallback() = default;
  virtual void on_partial(const std::string& text) = 0;
  virtual void on_error(const std::string& message) = 0;
  virtual void on_segment_transcript(const std::string& text) = 0;
};

// Callback object of the stand-alone voice-activity session.
class VadSegmentCallback {
 public:
  virtual ~VadSegmentCallback() = default;
  virtual void on_segment(const std::vector<float>& samples) = 0;
  virtual void on_error(const std::string& message) = 0;
};

}  // namespace vq::ffi
