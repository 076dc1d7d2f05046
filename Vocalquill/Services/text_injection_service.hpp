#pragma once

// Puts dictated text into the focused application through the clipboard: the application's own
// paste keystroke (Ctrl+V, or a terminal's key), the user's clipboard put back once the target
// has read the text (see ClipboardPaster). A commit runs on its caller's thread (the paste
// queue) and returns once the target asked for the text, or its patience ran out; it never waits
// for the main thread.

#include <memory>

#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Services/clipboard_paster.hpp"

namespace vqapp {

class TextInjectionService final : public FfiTextInjectorCallback {
 public:
  explicit TextInjectionService(std::shared_ptr<ClipboardPaster> paster,
                                const Logger& logger = Logger::injection());

  SegmentHandle begin_segment() override;
  InjectionResult update_segment(SegmentHandle handle, const std::string& text) override;
  InjectionResult replace_segment(SegmentHandle handle, const std::string& polished) override;
  InjectionResult commit_all_via_clipboard(const std::string& fullText) override;

  // Pastes `fullText` into the focused application and says what became of it.
  PasteResult commitText(const std::string& fullText);

 private:
  std::shared_ptr<ClipboardPaster> paster_;
  Logger logger_;
};

}  // namespace vqapp
