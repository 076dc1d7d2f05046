#pragma once

// The session's text output: pastes through the injection service and records in the state what
// became of the current dictation's text, so the overlay and the notices say so: pasted, or not
// taken by the focused application (and where it waits for a paste by hand). With a paste
// queue, a commit only queues its paste there and returns at once: the session (and the next
// press) never waits for a paste; the pastes run one after the other, each posting its record
// when it ends. The bridge that follows that queue posts the session's state after those
// records, so the state change that ends the dictation comes after them. Without one, the
// paste runs on the caller's thread.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Services/clipboard_paster.hpp"

namespace vqapp {

// What the user is told of a paste that did not reach its target.
UnpastedText unpastedTextOf(const PasteResult& result);

// What the user is told the paste could not keep of their clipboard; none when it kept it all.
std::optional<ClipboardLoss> clipboardLossOf(const PasteResult& result);

class PasteReportingInjector final : public FfiTextInjectorCallback {
 public:
  // Pastes a text into the focused application and says what became of it.
  using Paste = std::function<PasteResult(const std::string& text)>;

  // `segments` answers the segment-wise operations; `paste` does the commits.
  PasteReportingInjector(std::shared_ptr<FfiTextInjectorCallback> segments, Paste paste,
                         std::weak_ptr<AppState> appState, std::shared_ptr<Queue> mainQueue,
                         std::shared_ptr<Queue> pasteQueue = nullptr)
      : segments_(std::move(segments)),
        paste_(std::move(paste)),
        appState_(std::move(appState)),
        mainQueue_(std::move(mainQueue)),
        pasteQueue_(std::move(pasteQueue)) {}

  SegmentHandle begin_segment() override { return segments_->begin_segment(); }
  InjectionResult update_segment(SegmentHandle handle, const std::string& text) override {
    return segments_->update_segment(handle, text);
  }
  InjectionResult replace_segment(SegmentHandle handle, const std::string& polished) override {
    return segments_->replace_segment(handle, polished);
  }
  // Answers Ok whatever became of the text (the core has nothing to do with a failure); the
  // user is told through the state.
  InjectionResult commit_all_via_clipboard(const std::string& fullText) override;

 private:
  std::shared_ptr<FfiTextInjectorCallback> segments_;
  Paste paste_;
  std::weak_ptr<AppState> appState_;
  std::shared_ptr<Queue> mainQueue_;
  std::shared_ptr<Queue> pasteQueue_;
};

}  // namespace vqapp
