/*
 * Only the commit does anything here: the segment calls accept their input and report ok without
 * touching the application, so text reaches it through commitText() alone.
 */
#include "Vocalquill/Services/text_injection_service.hpp"

#include "Vocalquill/Text/text_metrics.hpp"

namespace vqapp {

TextInjectionService::TextInjectionService(std::shared_ptr<ClipboardPaster> paster,
                                           const Logger& logger)
    : paster_(std::move(paster)), logger_(logger) {}

SegmentHandle TextInjectionService::begin_segment() { return SegmentHandle{0}; }

InjectionResult TextInjectionService::update_segment(SegmentHandle, const std::string&) {
  return InjectionResult{InjectionResult::ok{}};
}

InjectionResult TextInjectionService::replace_segment(SegmentHandle, const std::string&) {
  return InjectionResult{InjectionResult::ok{}};
}

// The answer is ok whatever became of the paste; a caller that needs the outcome calls
// commitText() itself.
InjectionResult TextInjectionService::commit_all_via_clipboard(const std::string& fullText) {
  commitText(fullText);
  return InjectionResult{InjectionResult::ok{}};
}

PasteResult TextInjectionService::commitText(const std::string& fullText) {
  logger_.info("injection: commitAllViaClipboard chars={}", graphemeCount(fullText));
  logger_.debug("injection: text={}", Private(fullText));
  // The target is looked up at commit time, so the focus at that moment decides where the text
  // goes.
  return paster_->paste(fullText, paster_->focusedTarget());
}

}  // namespace vqapp
