#pragma once

// The four interfaces through which the dictation session drives the shell. Every operation may
// block its caller and returns only when its work is done. The session holds each object through
// a shared pointer for its whole life. Every text the session hands to these objects is valid
// UTF-8: the session repairs what it takes in (U+FFFD for each stray byte) before keeping it.

#include <string>

#include "core/shared-types/result.hpp"
#include "core/shared-types/types.hpp"

namespace vq {

class SttCallback {
 public:
  virtual ~SttCallback() = default;
  virtual void start_streaming(RecordingMode mode) = 0;
  virtual FinalTranscript stop_streaming() = 0;
};

class TextInjectorCallback {
 public:
  virtual ~TextInjectorCallback() = default;
  virtual SegmentHandle begin_segment() = 0;
  virtual InjectionResult update_segment(SegmentHandle handle, const std::string& text) = 0;
  virtual InjectionResult replace_segment(SegmentHandle handle, const std::string& polished) = 0;
  virtual InjectionResult commit_all_via_clipboard(const std::string& full_text) = 0;
};

class LlmTransport {
 public:
  virtual ~LlmTransport() = default;
  // Any status code is a response; an error means no response was obtained.
  virtual Result<HttpResponse, TransportError> send(const HttpRequest& request) = 0;
};

class UiCallback {
 public:
  virtual ~UiCallback() = default;
  virtual void on_state_change(SessionState state) = 0;
  virtual void show_notification(const std::string& msg, NotificationLevel level) = 0;
  virtual void on_live_transcript(const std::string& transcript) = 0;
};

}  // namespace vq
