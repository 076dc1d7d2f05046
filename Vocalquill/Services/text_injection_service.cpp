#include "Vocalquill/Services/text_injection_service.hpp"

#include "Vocalquill/Services/text_metrics.hpp"

namespace vqapp {

TextInjectionService::TextInjectionService(std::shared_ptr<Queue> mainQueue,
                                           std::shared_ptr<Pasteboard> pasteboard,
                                           std::shared_ptr<KeySynth> keySynth,
                                           const Logger& logger)
    : mainQueue_(std::move(mainQueue)),
      pasteboard_(std::move(pasteboard)),
      keySynth_(std::move(keySynth)),
      logger_(logger) {}

SegmentHandle TextInjectionService::begin_segment() { return SegmentHandle{0}; }

InjectionResult TextInjectionService::update_segment(SegmentHandle, const std::string&) {
  return InjectionResult{InjectionResult::ok{}};
}

InjectionResult TextInjectionService::replace_segment(SegmentHandle, const std::string&) {
  return InjectionResult{InjectionResult::ok{}};
}

InjectionResult TextInjectionService::commit_all_via_clipboard(const std::string& fullText) {
  logger_.info("injection: commitAllViaClipboard chars={}", graphemeCount(fullText));
  logger_.debug("injection: text={}", Private(fullText));

  mainQueue_->sync([&] {
    // While a restore is pending the clipboard holds an earlier commit's text, not the user's
    // data: the snapshot taken before that commit is the one to put back.
    if (pending_->restoresDue == 0) pending_->snapshot = pasteboard_->items();
    ++pending_->restoresDue;

    pasteboard_->clear();
    pasteboard_->writeString(fullText);
    keySynth_->post(Keystroke{kKeyCodeV, kCommandFlag});

    // Only the last restore of overlapping commits writes, so every paste keeps its own text
    // for the full delay and the clipboard ends as it was before the first of them.
    mainQueue_->asyncAfter(kPasteRestoreDelay,
                           [pending = pending_, pasteboard = pasteboard_] {
                             if (--pending->restoresDue > 0) return;
                             pasteboard->clear();
                             if (!pending->snapshot.empty()) pasteboard->writeItems(pending->snapshot);
                             pending->snapshot.clear();
                           });
  });
  return InjectionResult{InjectionResult::ok{}};
}

}  // namespace vqapp
