#include "Vocalquill/Services/paste_target.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace vqapp {
namespace {

struct KnownTerminal {
  std::string_view name;  // an instance or class name of its windows, in lower case
  PasteStyle style;
};

// Terminal emulators by the WM_CLASS names their windows carry, each with the key its default
// configuration pastes with.
constexpr std::array kKnownTerminals = {
    // VTE-based (the GNOME terminal widget): Paste is Ctrl+Shift+V in each.
    KnownTerminal{"gnome-terminal", PasteStyle::terminal},
    KnownTerminal{"gnome-terminal-server", PasteStyle::terminal},
    KnownTerminal{"kgx", PasteStyle::terminal},  // GNOME Console
    KnownTerminal{"xfce4-terminal", PasteStyle::terminal},
    KnownTerminal{"lxterminal", PasteStyle::terminal},
    KnownTerminal{"mate-terminal", PasteStyle::terminal},
    KnownTerminal{"tilix", PasteStyle::terminal},
    KnownTerminal{"terminator", PasteStyle::terminal},
    KnownTerminal{"guake", PasteStyle::terminal},
    KnownTerminal{"tilda", PasteStyle::terminal},
    KnownTerminal{"sakura", PasteStyle::terminal},
    KnownTerminal{"roxterm", PasteStyle::terminal},
    KnownTerminal{"io.elementary.terminal", PasteStyle::terminal},
    // Qt-based: Konsole (and Yakuake, which embeds it) and QTerminal paste with Ctrl+Shift+V.
    KnownTerminal{"konsole", PasteStyle::terminal},
    KnownTerminal{"yakuake", PasteStyle::terminal},
    KnownTerminal{"qterminal", PasteStyle::terminal},
    // Stand-alone emulators whose default paste binding is Ctrl+Shift+V: kitty, Alacritty,
    // WezTerm, foot, st (suckless), Terminology, cool-retro-term, Ghostty, Hyper.
    KnownTerminal{"kitty", PasteStyle::terminal},
    KnownTerminal{"alacritty", PasteStyle::terminal},
    KnownTerminal{"org.wezfurlong.wezterm", PasteStyle::terminal},
    KnownTerminal{"wezterm", PasteStyle::terminal},
    KnownTerminal{"foot", PasteStyle::terminal},
    KnownTerminal{"footclient", PasteStyle::terminal},
    KnownTerminal{"st", PasteStyle::terminal},
    KnownTerminal{"st-256color", PasteStyle::terminal},
    KnownTerminal{"terminology", PasteStyle::terminal},
    KnownTerminal{"cool-retro-term", PasteStyle::terminal},
    KnownTerminal{"com.mitchellh.ghostty", PasteStyle::terminal},
    KnownTerminal{"hyper", PasteStyle::terminal},
    // xterm (and its UTF-8 wrapper uxterm) and the rxvt family: Shift+Insert inserts the primary
    // selection; they bind no key to the clipboard by default.
    KnownTerminal{"xterm", PasteStyle::primaryTerminal},
    KnownTerminal{"uxterm", PasteStyle::primaryTerminal},
    KnownTerminal{"rxvt", PasteStyle::primaryTerminal},
    KnownTerminal{"urxvt", PasteStyle::primaryTerminal},
    KnownTerminal{"rxvt-unicode", PasteStyle::primaryTerminal},
    KnownTerminal{"mrxvt", PasteStyle::primaryTerminal},
    KnownTerminal{"aterm", PasteStyle::primaryTerminal},
    KnownTerminal{"eterm", PasteStyle::primaryTerminal},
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
  for (const auto& known : kKnownTerminals) {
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
      return Keystroke{kKeyCodeInsert, kShiftFlag};
  }
  return Keystroke{kKeyCodeV, kCommandFlag};
}

std::vector<Selection> pasteSelections(PasteStyle style) {
  if (style == PasteStyle::primaryTerminal) return {Selection::clipboard, Selection::primary};
  return {Selection::clipboard};
}

std::optional<Keystroke> copyKeystroke(PasteStyle style) {
  if (isTerminal(style)) return std::nullopt;
  return Keystroke{kKeyCodeC, kCommandFlag};
}

}  // namespace vqapp
