/*
 * Passes the session's calls straight to the held shell object, on the calling thread, and hands
 * its result back. Nothing is caught here, so the Panic that a proxy throws for a failed callback
 * travels on to the session.
 */
#include "ffi/vocalquill-ffi/adapters.hpp"

namespace vq::ffi {

void SttAdapter::start_streaming(RecordingMode mode) { inner_->start_streaming(mode); }
FinalTranscript SttAdapter::stop_streaming() { return inner_->stop_streaming(); }

SegmentHandle InjectorAdapter::begin_segment() { return inner_->begin_segment(); }
InjectionResult InjectorAdapter::update_segment(SegmentHandle handle, const std::string& text) {
  return inner_->update_segment(handle, text);
}
InjectionResult InjectorAdapter::replace_segment(SegmentHandle handle,
                                                 const std::string& polished) {
  return inner_->replace_segment(handle, polished);
}
InjectionResult InjectorAdapter::commit_all_via_clipboard(const std::string& full_text) {
  return inner_->commit_all_via_clipboard(full_text);
}

// The one operation whose failure can come back as a value: a declared TransportError is returned
// inside the Result, while other callback failures still arrive as exceptions.
Result<HttpResponse, TransportError> TransportAdapter::send(const HttpRequest& request) {
  return inner_->send(request);
}

void UiAdapter::on_state_change(SessionState state) { inner_->on_state_change(state); }
void UiAdapter::show_notification(const std::string& msg, NotificationLevel level) {
  inner_->show_notification(msg, level);
}
void UiAdapter::on_live_transcript(const std::string& transcript) {
  inner_->on_live_transcript(transcript);
}

}  // namespace vq::ffi
