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

InjectionResult PasteReportingInjector::commit_all_via_clipboard(const std::string& fullText) {
  const PasteResult result = paste_(fullText);
  if (!fullText.empty()) {
    mainQueue_->async([weak = appState_, result] {
      auto appState = weak.lock();
      if (!appState) return;
      if (const auto loss = clipboardLossOf(result)) appState->noteClipboardLoss(*loss);
      if (result.pasted()) {
        appState->notePasted();
      } else {
        appState->noteUnpasted(unpastedTextOf(result));
      }
    });
  }
  return InjectionResult{InjectionResult::ok{}};
}

}  // namespace vqapp
