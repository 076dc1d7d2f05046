/*
 * Joins two families of interfaces: the session calls the core's callback types, while the objects
 * that reach the shell implement the Ffi types. Each adapter derives from one and holds the other
 * through a shared_ptr, so the held object lives at least as long as its adapter. The pointer is
 * moved in at construction and is neither replaced nor tested for null afterwards, so it must not
 * be null.
 */
#pragma once

// The session's core-side views of the shell's callback objects. Each adapter forwards every
// operation unchanged to the object it holds.

#include <memory>
#include <string>

#include "core/shared-types/callbacks.hpp"
#include "ffi/vocalquill-ffi/foreign_callbacks.hpp"

namespace vq::ffi {

class SttAdapter final : public SttCallback {
 public:
  explicit SttAdapter(std::shared_ptr<FfiSttCallback> inner) : inner_(std::move(inner)) {}
  void start_streaming(RecordingMode mode) override;
  FinalTranscript stop_streaming() override;

 private:
  // When this is the last reference to a callback proxy, destroying the adapter also destroys the
  // proxy, whose destructor gives the handle back through the shell's table.
  std::shared_ptr<FfiSttCallback> inner_;
};

class InjectorAdapter final : public TextInjectorCallback {
 public:
  explicit InjectorAdapter(std::shared_ptr<FfiTextInjectorCallback> inner)
      : inner_(std::move(inner)) {}
  SegmentHandle begin_segment() override;
  InjectionResult update_segment(SegmentHandle handle, const std::string& text) override;
  InjectionResult replace_segment(SegmentHandle handle, const std::string& polished) override;
  InjectionResult commit_all_via_clipboard(const std::string& full_text) override;

 private:
  std::shared_ptr<FfiTextInjectorCallback> inner_;
};

class TransportAdapter final : public LlmTransport {
 public:
  explicit TransportAdapter(std::shared_ptr<FfiLlmTransport> inner) : inner_(std::move(inner)) {}
  Result<HttpResponse, TransportError> send(const HttpRequest& request) override;

 private:
  std::shared_ptr<FfiLlmTransport> inner_;
};

class UiAdapter final : public UiCallback {
 public:
  explicit UiAdapter(std::shared_ptr<FfiUiCallback> inner) : inner_(std::move(inner)) {}
  void on_state_change(SessionState state) override;
  void show_notification(const std::string& msg, NotificationLevel level) override;
  void on_live_transcript(const std::string& transcript) override;

 private:
  std::shared_ptr<FfiUiCallback> inner_;
};

}  // namespace vq::ffi
