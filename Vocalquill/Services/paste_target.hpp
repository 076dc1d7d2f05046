#pragma once

// Which keys paste and copy in the focused application. Ordinary applications paste the
// clipboard with Ctrl+V and copy with Ctrl+C; in a terminal emulator Ctrl+V inserts the next key
// literally and Ctrl+C interrupts the program running there, and in Emacs and Vim both keys are
// commands of their own. Those applications are told apart by their window class, and terminals
// also by their accessibility role where the table does not know them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Vocalquill/Platform/active_window.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Platform/key_synth.hpp"

namespace vqapp {

enum class PasteStyle {
  // Ctrl+V pastes the clipboard, Ctrl+C copies.
  ordinary,
  // Ctrl+Shift+V pastes the clipboard.
  terminal,
  // Shift+Insert pastes the primary selection (xterm and the rxvt family have no clipboard
  // paste key by default).
  primaryTerminal,
  // An editor whose Ctrl+V is a command (Emacs scrolls, Vim takes the next key literally) and
  // whose Shift+Insert pastes, from the clipboard or the primary selection as it is set up.
  shiftInsertEditor,
};

struct PasteTarget {
  PasteStyle style = PasteStyle::ordinary;
  // The focused top-level window; 0 when unknown.
  std::uint64_t window = 0;
  // Its class name, for log lines.
  std::string name;
  bool operator==(const PasteTarget&) const = default;
};

// The style of an application by its WM_CLASS (instance or class name, any case).
PasteStyle pasteStyleOf(const std::string& instance, const std::string& className);

// The target of a paste into `focused`; an application the table does not know is a terminal
// when the accessibility layer found the focused element to be one.
PasteTarget pasteTargetOf(const std::optional<FocusedWindow>& focused, bool accessibleTerminal);

inline bool isTerminal(PasteStyle style) {
  return style == PasteStyle::terminal || style == PasteStyle::primaryTerminal;
}

// The keystroke that pastes, and the selections it pastes from (the text is put on each).
Keystroke pasteKeystroke(PasteStyle style);
std::vector<Selection> pasteSelections(PasteStyle style);

// The key that pastes the clipboard, as the user reads it ("Ctrl+V"); none where the paste key
// reads the primary selection, or may, as it is set up.
std::optional<std::string> clipboardPasteKeyName(PasteStyle style);

// The keystroke that copies the selection; none in a terminal, where nothing is ever sent that
// could interrupt the program running there, nor in an editor whose Ctrl+C begins a command.
std::optional<Keystroke> copyKeystroke(PasteStyle style);

}  // namespace vqapp
