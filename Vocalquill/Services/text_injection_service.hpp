#pragma once

// Puts dictated text into the focused application: snapshot of the clipboard, the text written
// to it, a synthetic paste, and the snapshot put back 0.15 s later. The clipboard is touched on
// the main queue only; a commit from another thread waits there until its paste is posted, not
// for the restore.

#include <chrono>
#include <memory>
#include <vector>

#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/key_synth.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Platform/pasteboard.hpp"

namespace vqapp {

inline constexpr std::chrono::milliseconds kPasteRestoreDelay{150};

class TextInjectionService final : public FfiTextInjectorCallback {
 public:
  TextInjectionService(std::shared_ptr<Queue> mainQueue, std::shared_ptr<Pasteboard> pasteboard,
                       std::shared_ptr<KeySynth> keySynth,
                       const Logger& logger = Logger::injection());

  SegmentHandle begin_segment() override;
  InjectionResult update_segment(SegmentHandle handle, const std::string& text) override;
  InjectionResult replace_segment(SegmentHandle handle, const std::string& polished) override;
  InjectionResult commit_all_via_clipboard(const std::string& fullText) override;

 private:
  // What the clipboard held before the first of a run of overlapping commits, and how many of
  // their restores are still to come. Main queue only.
  struct Pending {
    std::vector<PasteboardItem> snapshot;
    int restoresDue = 0;
  };

  std::shared_ptr<Queue> mainQueue_;
  std::shared_ptr<Pasteboard> pasteboard_;
  std::shared_ptr<KeySynth> keySynth_;
  Logger logger_;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

}  // namespace vqapp
