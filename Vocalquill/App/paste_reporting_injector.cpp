#include "Vocalquill/App/paste_reporting_injector.hpp"

#include <variant>

namespace vqapp {

InjectionResult PasteReportingInjector::commit_all_via_clipboard(const std::string& fullText) {
  InjectionResult result = inner_->commit_all_via_clipboard(fullText);
  if (!fullText.empty() && std::holds_alternative<InjectionResult::ok>(result.value)) {
    mainQueue_->async([weak = appState_] {
      if (auto appState = weak.lock()) appState->notePasted();
    });
  }
  return result;
}

}  // namespace vqapp
