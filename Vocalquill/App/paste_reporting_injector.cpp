/*
 * Runs the paste of a committed text, on the paste queue when there is one and otherwise on the
 * caller's thread, and then carries the result to the main queue, where the application state
 * takes it in. The state is held weakly on the way, so a paste that ends after the state is gone
 * reports to nobody. The two free functions turn a paste result into what the user is told.
 */
#include "Vocalquill/App/paste_reporting_injector.hpp"

namespace vqapp {

UnpastedText unpastedTextOf(const PasteResult& result) {
  UnpastedText text;
  text.application = result.application;
  text.leftOn = result.leftOn;
  text.keySent = result.outcome != PasteResult::Outcome::notPutUp;
  // The application's paste key, by the same name the paste chose it by.
  if (auto key = clipboardPasteKeyName(pasteStyleOf(result.application, result.application))) {
    text.clipboardKey = *key;
  }
  return text;
}

std::optional<ClipboardLoss> clipboardLossOf(const PasteResult& result) {
  if (!result.clipboardNotKept) return std::nullopt;
  return ClipboardLoss{result.clipboardNotKept->kind, result.clipboardNotKept->why};
}

namespace {

// Pastes `text` and posts to the main queue what became of it.
void pasteAndReport(const PasteReportingInjector::Paste& paste, const std::string& text,
                    const std::weak_ptr<AppState>& appState, Queue& mainQueue) {
  const PasteResult result = paste(text);
  // An empty text still goes through the paste but leaves no record.
  if (!text.empty()) {
    mainQueue.async([weak = appState, result] {
      auto appState = weak.lock();
      if (!appState) return;
      // Noted whatever the outcome, as a paste that succeeded can still have lost clipboard
      // content.
      if (const auto loss = clipboardLossOf(result)) appState->noteClipboardLoss(*loss);
      if (result.pasted()) {
        appState->notePasted();
      } else {
        appState->noteUnpasted(unpastedTextOf(result));
      }
    });
  }
}

}  // namespace

InjectionResult PasteReportingInjector::commit_all_via_clipboard(const std::string& fullText) {
  if (!pasteQueue_) {
    pasteAndReport(paste_, fullText, appState_, *mainQueue_);
    return InjectionResult{InjectionResult::ok{}};
  }
  // The job holds copies and not this injector, so it can still run after the injector is gone.
  pasteQueue_->async([paste = paste_, text = fullText, appState = appState_, main = mainQueue_] {
    pasteAndReport(paste, text, appState, *main);
  });
  return InjectionResult{InjectionResult::ok{}};
}

}  // namespace vqapp
