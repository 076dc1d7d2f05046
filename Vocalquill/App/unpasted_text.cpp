/*
 * Builds the wording for text that was not pasted and for clipboard content that was lost, from
 * its arguments alone and with no state kept. Each event has a short Chinese form and an English
 * sentence. For unpasted text both forms turn on the same two facts, whether a paste key was sent
 * and where the text was left, but each tests them for itself, so a new case has to be added to
 * both.
 */
#include "Vocalquill/App/unpasted_text.hpp"

namespace vqapp {
namespace {

// The general word after the switch covers `other`, so the caller has a non-null string to join
// for every kind.
const char* chineseNameOf(ContentKind kind) {
  switch (kind) {
    case ContentKind::text:
      return "文字";
    case ContentKind::picture:
      return "圖片";
    case ContentKind::files:
      return "檔案";
    case ContentKind::other:
      break;
  }
  return "內容";
}

// The result is a clause without capital or full stop, because clipboardLossNotice puts it after a
// colon and closes the sentence itself. `none` shares the answer of `notServed`.
const char* reasonOf(ClipboardSnapshot::Shortfall why) {
  switch (why) {
    case ClipboardSnapshot::Shortfall::tooLarge:
      return "it is larger than Vocalquill can hold while it pastes";
    case ClipboardSnapshot::Shortfall::tooManyTypes:
      return "it came in more formats than Vocalquill can hold while it pastes";
    case ClipboardSnapshot::Shortfall::none:
    case ClipboardSnapshot::Shortfall::notServed:
      break;
  }
  return "the application that copied it did not hand it over in time";
}

}  // namespace

std::string clipboardLossShortText(const ClipboardLoss& loss) {
  return std::string("剪貼簿") + chineseNameOf(loss.kind) + "未保留";
}

std::string clipboardLossNotice(const ClipboardLoss& loss) {
  return std::string("The ") + nameOf(loss.kind) +
         " on your clipboard could not be kept: " + reasonOf(loss.why) +
         ". Copy it again if you still need it.";
}

std::string unpastedShortText(const UnpastedText& text, UnpastedKind kind) {
  // leftOn counts only together with keySent: text that was never put up falls through to the last
  // line, whatever leftOn holds. An empty leftOn equals neither selection, so it ends there too.
  if (text.keySent && text.leftOn == Selection::primary) return "未貼上：按中鍵貼上";
  if (text.keySent && text.leftOn == Selection::clipboard) return "未貼上：已在剪貼簿";
  // A dictation is still the menu-bar window's last dictation, which it copies.
  return kind == UnpastedKind::dictation ? "未貼上：請從選單複製" : "未貼上：無法保留";
}

std::string unpastedNotice(const UnpastedText& text, UnpastedKind kind) {
  const std::string what = kind == UnpastedKind::dictation ? "the dictation" : "the polished text";
  const std::string fromMenu =
      kind == UnpastedKind::dictation ? " Copy it from the last dictation in this window." : "";
  // Tested first, because without a paste key no application refused anything: this sentence names
  // none, and the ones below may say "did not take".
  if (!text.keySent) {
    return "Not pasted: " + what + " could not be put on the clipboard." + fromMenu;
  }
  const std::string application =
      text.application.empty() ? "The focused application" : text.application;
  const std::string notTaken = "Not pasted: " + application + " did not take " + what;
  if (text.leftOn == Selection::primary) {
    return notTaken + ". Middle-click where it should go to paste it.";
  }
  if (text.leftOn == Selection::clipboard) {
    // With the key "Ctrl+V" the advice is "paste it with Ctrl+V"; with no key but the application
    // "Editor" it is "Editor's Paste command"; with neither it is "the application's Paste
    // command".
    const std::string key =
        text.clipboardKey.empty()
            ? (text.application.empty() ? "the application" : text.application) + "'s Paste command"
            : text.clipboardKey;
    return notTaken + ". It is on the clipboard: paste it with " + key + ".";
  }
  // leftOn is empty here. Only a dictation has another copy to point to, so only it gets the
  // advice to use the menu.
  if (kind == UnpastedKind::dictation) {
    return notTaken + ", and it could not be kept for pasting." + fromMenu;
  }
  return notTaken + ", and it could not be kept.";
}

std::string movedSelectionShortText(MovedSelection why) {
  switch (why) {
    case MovedSelection::otherWindow:
      return "未貼上：已切換視窗";
    case MovedSelection::changed:
      return "未貼上：選取已變更";
    case MovedSelection::unchecked:
      break;
  }
  return "未貼上：無法確認選取";
}

std::string movedSelectionNotice(MovedSelection why, const UnpastedText& text) {
  const std::string application =
      text.application.empty() ? "the focused application" : text.application;
  std::string notice = "Not pasted: ";
  // Each case ends its own sentence with a full stop, since the advice added below begins with a
  // space.
  switch (why) {
    case MovedSelection::otherWindow:
      notice += "the focus moved from " + application +
                " to another window while the text was being polished.";
      break;
    case MovedSelection::changed:
      notice += "the selection in " + application + " changed while it was being polished.";
      break;
    case MovedSelection::unchecked:
      notice += "Vocalquill could not make sure that the text polished was still selected in " +
                application + ".";
      break;
  }
  if (text.leftOn == Selection::primary) {
    return notice + " Middle-click where the polished text should go to paste it.";
  }
  return notice + " The polished text could not be kept for pasting by hand.";
}

}  // namespace vqapp
