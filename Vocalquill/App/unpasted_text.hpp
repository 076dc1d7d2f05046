#pragma once

// Text that was meant for the focused application but never reached it (it did not take it, or
// it could not even be put up), and what the user is told of it: where the text waits for a
// paste by hand and how to paste it there, in a few words for the overlay and the polish badge,
// and in a sentence with the application's name for the menu-bar window.

#include <optional>
#include <string>

#include "Vocalquill/Platform/clipboard.hpp"

namespace vqapp {

struct UnpastedText {
  // The application the paste was meant for (its window class); empty when it is unknown.
  std::string application;
  // Where the text was left for a paste by hand; none: nowhere.
  std::optional<Selection> leftOn;
  // False when the text could not be put up at all: no paste key was sent.
  bool keySent = true;
  // The key that pastes the clipboard in that application ("Ctrl+V"); empty where its paste key
  // reads the primary selection, or may.
  std::string clipboardKey;
  bool operator==(const UnpastedText&) const = default;
};

// Whose text it was: a dictation's, which the menu-bar window also offers to copy as the last
// dictation, or select-and-polish's, which is nowhere else.
enum class UnpastedKind { dictation, polishedText };

// What of the user's own clipboard content a paste could not keep (the rest of it goes back): its
// kind, and why.
struct ClipboardLoss {
  ContentKind kind = ContentKind::other;
  ClipboardSnapshot::Shortfall why = ClipboardSnapshot::Shortfall::notServed;
  bool operator==(const ClipboardLoss&) const = default;
};

// "剪貼簿圖片未保留", short enough for the overlay beside its outcome.
std::string clipboardLossShortText(const ClipboardLoss& loss);

// The sentence of a notice: which content of the clipboard is gone, and why.
std::string clipboardLossNotice(const ClipboardLoss& loss);

// "未貼上：" and how to paste it by hand, short enough for the overlay's capsule.
std::string unpastedShortText(const UnpastedText& text, UnpastedKind kind);

// The notice: which application did not take the text, and how to paste it by hand.
std::string unpastedNotice(const UnpastedText& text, UnpastedKind kind);

// Why select-and-polish did not paste its text over the selection it copied: the paste key would
// have put it wherever the caret was then.
enum class MovedSelection {
  otherWindow,  // the keyboard focus went to another window
  changed,      // the selection was cleared or changed
  unchecked,    // whether it was still there could not be told
};

// "未貼上：" and why, short enough for the polish badge.
std::string movedSelectionShortText(MovedSelection why);

// The notice: what happened to the selection in which application, and how to paste the polished
// text by hand.
std::string movedSelectionNotice(MovedSelection why, const UnpastedText& text);

}  // namespace vqapp
