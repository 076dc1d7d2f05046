#include "Vocalquill/Services/paste_target.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace vqapp {
namespace {

struct KnownApplication {
  std::string_view name;  // an instance or class name of its windows, in lower case
  PasteStyle style;
};

// Applications whose Ctrl+V is not paste, by the WM_CLASS names their windows carry, each with
// the key its default configuration pastes with.
constexpr std::array kKnownApplications = {
    // VTE-based (the GNOME terminal widget): Paste is Ctrl+Shift+V in each.
    KnownApplication{"gnome-terminal", PasteStyle::terminal},
    KnownApplication{"gnome-terminal-server", PasteStyle::terminal},
    KnownApplication{"kgx", PasteStyle::terminal},  // GNOME Console
    KnownApplication{"xfce4-terminal", PasteStyle::terminal},
    KnownApplication{"lxterminal", PasteStyle::terminal},
    KnownApplication{"mate-terminal", PasteStyle::terminal},
    KnownApplication{"tilix", PasteStyle::terminal},
    KnownApplication{"terminator", PasteStyle::terminal},
    KnownApplication{"guake", PasteStyle::terminal},
    KnownApplication{"tilda", PasteStyle::terminal},
    KnownApplication{"sakura", PasteStyle::terminal},
    KnownApplication{"roxterm", PasteStyle::terminal},
    KnownApplication{"io.elementary.terminal", PasteStyle::terminal},
    // Qt-based: Konsole (and Yakuake, which embeds it) and QTerminal paste with Ctrl+Shift+V.
    KnownApplication{"konsole", PasteStyle::terminal},
    KnownApplication{"yakuake", PasteStyle::terminal},
    KnownApplication{"qterminal", PasteStyle::terminal},
    // Stand-alone emulators whose default paste binding is Ctrl+Shift+V: kitty, Alacritty,
    // WezTerm, foot, st (suckless), Terminology, cool-retro-term, Ghostty, Hyper.
    KnownApplication{"kitty", PasteStyle::terminal},
    KnownApplication{"alacritty", PasteStyle::terminal},
    KnownApplication{"org.wezfurlong.wezterm", PasteStyle::terminal},
    KnownApplication{"wezterm", PasteStyle::terminal},
    KnownApplication{"foot", PasteStyle::terminal},
    KnownApplication{"footclient", PasteStyle::terminal},
    KnownApplication{"st", PasteStyle::terminal},
    KnownApplication{"st-256color", PasteStyle::terminal},
    KnownApplication{"terminology", PasteStyle::terminal},
    KnownApplication{"cool-retro-term", PasteStyle::terminal},
    KnownApplication{"com.mitchellh.ghostty", PasteStyle::terminal},
    KnownApplication{"hyper", PasteStyle::terminal},
    // xterm (and its UTF-8 wrapper uxterm) and the rxvt family: Shift+Insert inserts the primary
    // selection; they bind no key to the clipboard by default.
    KnownApplication{"xterm", PasteStyle::primaryTerminal},
    KnownApplication{"uxterm", PasteStyle::primaryTerminal},
    KnownApplication{"rxvt", PasteStyle::primaryTerminal},
    KnownApplication{"urxvt", PasteStyle::primaryTerminal},
    KnownApplication{"rxvt-unicode", PasteStyle::primaryTerminal},
    KnownApplication{"mrxvt", PasteStyle::primaryTerminal},
    KnownApplication{"aterm", PasteStyle::primaryTerminal},
    KnownApplication{"eterm", PasteStyle::primaryTerminal},
    // mlterm (its windows' instance name is "xterm") and PuTTY's pterm: Shift+Insert inserts
    // the primary selection (mlterm's key file: Shift+Insert=INSERT_SELECTION); neither binds
    // the clipboard by default, and their Ctrl+Shift+V reaches the program as Ctrl+V.
    KnownApplication{"mlterm", PasteStyle::primaryTerminal},
    KnownApplication{"pterm", PasteStyle::primaryTerminal},
    // GNU Emacs: every X frame of it, the GTK and the Lucid builds alike and the frames
    // emacsclient opens (the Emacs server draws them), is of class "Emacs". Ctrl+V runs
    // scroll-up-command; Shift+Insert runs yank (global-map), which reads the clipboard
    // (select-enable-clipboard, on by default) or the primary selection (select-enable-primary).
    // Ctrl+Y yanks too, but Evil's insert state (Doom, Spacemacs) takes it over.
    KnownApplication{"emacs", PasteStyle::shiftInsertEditor},
    // Vim's GUI: gvim, evim, gview and `vim -g` of the GTK builds are "gvim"/"Gvim", the Motif
    // and Athena builds of class "Vim". In Insert mode Ctrl+V inserts the next key literally (the
    // user's Escape would go into the text), in Normal mode it starts a blockwise selection.
    // Debian's gvim maps Shift+Insert to the middle button in every mode (debian.vim): in Insert
    // and command-line mode the primary selection goes in at the cursor, in Normal mode it is
    // put where the pointer was last seen in the window, as a middle click puts it; mswin.vim's
    // Shift+Insert pastes the clipboard instead.
    KnownApplication{"gvim", PasteStyle::shiftInsertEditor},
    KnownApplication{"vim", PasteStyle::shiftInsertEditor},
};

std::string lowered(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return lower;
}

// Another application's name as a log line may show it: printable ASCII, a few dozen characters.
std::string loggableName(const std::string& name) {
  std::string shown;
  for (char c : name.substr(0, 64)) shown.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  return shown;
}

}  // namespace

PasteStyle pasteStyleOf(const std::string& instance, const std::string& className) {
  const std::string names[] = {lowered(instance), lowered(className)};
  for (const auto& known : kKnownApplications) {
    for (const auto& name : names) {
      if (name == known.name) return known.style;
    }
  }
  return PasteStyle::ordinary;
}

PasteTarget pasteTargetOf(const std::optional<FocusedWindow>& focused, bool accessibleTerminal) {
  PasteTarget target;
  if (focused) {
    target.window = focused->id;
    target.name = loggableName(focused->className.empty() ? focused->instance : focused->className);
    target.style = pasteStyleOf(focused->instance, focused->className);
  }
  if (target.style == PasteStyle::ordinary && accessibleTerminal)
    target.style = PasteStyle::terminal;
  return target;
}

Keystroke pasteKeystroke(PasteStyle style) {
  switch (style) {
    case PasteStyle::ordinary:
      break;
    case PasteStyle::terminal:
      return Keystroke{kKeyCodeV, kCommandFlag | kShiftFlag};
    case PasteStyle::primaryTerminal:
    case PasteStyle::shiftInsertEditor:
      return Keystroke{kKeyCodeInsert, kShiftFlag};
  }
  return Keystroke{kKeyCodeV, kCommandFlag};
}

std::vector<Selection> pasteSelections(PasteStyle style) {
  switch (style) {
    case PasteStyle::ordinary:
    case PasteStyle::terminal:
      break;
    // Shift+Insert reads the primary selection or the clipboard, as the application is set up.
    case PasteStyle::primaryTerminal:
    case PasteStyle::shiftInsertEditor:
      return {Selection::clipboard, Selection::primary};
  }
  return {Selection::clipboard};
}

std::optional<std::string> clipboardPasteKeyName(PasteStyle style) {
  switch (style) {
    case PasteStyle::ordinary:
      return "Ctrl+V";
    case PasteStyle::terminal:
      return "Ctrl+Shift+V";
    case PasteStyle::primaryTerminal:
    case PasteStyle::shiftInsertEditor:
      break;
  }
  return std::nullopt;
}

std::optional<Keystroke> copyKeystroke(PasteStyle style) {
  if (style != PasteStyle::ordinary) return std::nullopt;
  return Keystroke{kKeyCodeC, kCommandFlag};
}

}  // namespace vqapp
