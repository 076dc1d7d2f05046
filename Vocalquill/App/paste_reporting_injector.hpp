#pragma once

// The session's text output: pastes through the injection service and records in the state that
// the current dictation pasted text, so the overlay may say so. The record is posted from the
// session queue after the paste, ahead of the state change that ends the dictation.

#include <memory>
#include <string>
#include <utility>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp {

class PasteReportingInjector final : public FfiTextInjectorCallback {
 public:
  PasteReportingInjector(std::shared_ptr<FfiTextInjectorCallback> inner,
                         std::weak_ptr<AppState> appState, std::shared_ptr<Queue> mainQueue)
      : inner_(std::move(inner)),
        appState_(std::move(appState)),
        mainQueue_(std::move(mainQueue)) {}

  SegmentHandle begin_segment() override { return inner_->begin_segment(); }
  InjectionResult update_segment(SegmentHandle handle, const std::string& text) override {
    return inner_->update_segment(handle, text);
  }
  InjectionResult replace_segment(SegmentHandle handle, const std::string& polished) override {
    return inner_->replace_segment(handle, polished);
  }
  InjectionResult commit_all_via_clipboard(const std::string& fullText) override;

 private:
  std::shared_ptr<FfiTextInjectorCallback> inner_;
  std::weak_ptr<AppState> appState_;
  std::shared_ptr<Queue> mainQueue_;
};

}  // namespace vqapp
