#include "Vocalquill/Services/paste_target.hpp"

#include <gtest/gtest.h>

namespace vqapp {
namespace {

constexpr Keystroke kCtrlV{kKeyCodeV, kCommandFlag};
constexpr Keystroke kCtrlShiftV{kKeyCodeV, kCommandFlag | kShiftFlag};
constexpr Keystroke kShiftInsert{kKeyCodeInsert, kShiftFlag};
constexpr Keystroke kCtrlC{kKeyCodeC, kCommandFlag};

// The paste key of the focused window by either WM_CLASS name, in any case, with the selections
// the text is put on and the copy key; an application the table does not know counts as a
// terminal only when its focused element has the terminal role.
TEST(PasteTarget, EachApplicationGetsTheKeyItPastesWith) {
  const std::vector<Selection> clipboardOnly = {Selection::clipboard};
  const std::vector<Selection> both = {Selection::clipboard, Selection::primary};
  struct Case {
    FocusedWindow window;
    bool terminalRole;
    Keystroke paste;
    std::vector<Selection> selections;
    std::optional<Keystroke> copy;
  };
  const std::vector<Case> cases = {
      {{1, "mousepad", "Mousepad"}, false, kCtrlV, clipboardOnly, kCtrlC},
      {{2, "Navigator", "firefox-esr"}, false, kCtrlV, clipboardOnly, kCtrlC},
      {{3, "gnome-terminal-server", "Gnome-terminal"}, false, kCtrlShiftV, clipboardOnly, {}},
      {{4, "xfce4-terminal", "Xfce4-terminal"}, false, kCtrlShiftV, clipboardOnly, {}},
      {{5, "konsole", "konsole"}, false, kCtrlShiftV, clipboardOnly, {}},
      {{6, "Alacritty", "Alacritty"}, false, kCtrlShiftV, clipboardOnly, {}},
      {{7, "st-256color", "st-256color"}, false, kCtrlShiftV, clipboardOnly, {}},
      {{8, "xterm", "XTerm"}, false, kShiftInsert, both, {}},
      {{9, "urxvt", "URxvt"}, false, kShiftInsert, both, {}},
      {{18, "xterm", "mlterm"}, false, kShiftInsert, both, {}},
      {{19, "pterm", "Pterm"}, false, kShiftInsert, both, {}},
      {{10, "sometty", "Sometty"}, true, kCtrlShiftV, clipboardOnly, {}},
      {{11, "xterm", "XTerm"}, true, kShiftInsert, both, {}},
      // Emacs (GTK, Lucid, emacsclient frames) and Vim's GUIs.
      {{12, "emacs", "Emacs"}, false, kShiftInsert, both, {}},
      {{13, "gvim", "Gvim"}, false, kShiftInsert, both, {}},
      {{14, "gvim", "Vim"}, false, kShiftInsert, both, {}},
      // An editor is no terminal, whatever its role says.
      {{15, "emacs", "Emacs"}, true, kShiftInsert, both, {}},
      // Near names are other applications.
      {{16, "emacs-gtk-helper", "Emacsen"}, false, kCtrlV, clipboardOnly, kCtrlC},
      {{17, "nvim-qt", "nvim-qt"}, false, kCtrlV, clipboardOnly, kCtrlC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window.className);
    const PasteTarget target = pasteTargetOf(c.window, c.terminalRole);
    EXPECT_EQ(target.window, c.window.id);
    EXPECT_EQ(pasteKeystroke(target.style), c.paste);
    EXPECT_EQ(pasteSelections(target.style), c.selections);
    EXPECT_EQ(copyKeystroke(target.style), c.copy);
  }
}

TEST(PasteTarget, AnUnknownWindowIsOrdinaryAndItsNameReachesTheLogOnlyAsShortPrintableText) {
  EXPECT_EQ(pasteTargetOf(std::nullopt, false), PasteTarget{});
  const auto named =
      pasteTargetOf(FocusedWindow{12, "x", "Ev\nil\x1b[2J" + std::string(100, 'z')}, false);
  EXPECT_EQ(named.name, "Ev?il?[2J" + std::string(55, 'z'));
}

// What the user is told to press for text left on the clipboard: only a key that reads it.
TEST(PasteTarget, TheClipboardKeyIsNamedOnlyWhereTheApplicationsPasteKeyReadsTheClipboard) {
  EXPECT_EQ(clipboardPasteKeyName(PasteStyle::ordinary), "Ctrl+V");
  EXPECT_EQ(clipboardPasteKeyName(PasteStyle::terminal), "Ctrl+Shift+V");
  EXPECT_EQ(clipboardPasteKeyName(PasteStyle::primaryTerminal), std::nullopt);
  EXPECT_EQ(clipboardPasteKeyName(PasteStyle::shiftInsertEditor), std::nullopt);
}

}  // namespace
}  // namespace vqapp
