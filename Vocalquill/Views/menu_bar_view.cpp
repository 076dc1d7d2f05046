/*
 * Turns the application state into the rows the tray window draws, each a symbol name, a color
 * role and a text. Nothing is cached: each query reads AppState again, so a caller must ask anew
 * after a change. The dictation blocker ties the rows together: it makes the idle status not
 * ready, comes first in readiness, fills a row of its own and silences a notification with the
 * same text. Commands go on to the caller's actions, the updater or the clipboard.
 */
#include "Vocalquill/Views/menu_bar_view.hpp"

namespace vqapp {

// A running session wins over a blocker: the blocker is looked at only once the switch falls out
// through idle. While polishing, for example, the row says so even if the microphone has just
// gone.
MenuBarRow MenuBarView::statusRow() const {
  switch (appState_.sessionState()) {
    case SessionState::streaming:
      // Nothing is recorded before the model has loaded.
      if (appState_.dictationAwaitsModel()) {
        return {"record.circle", SymbolColor::secondary, "Loading the speech model\u2026"};
      }
      return {"record.circle", SymbolColor::red, "Recording\u2026"};
    case SessionState::tailPolish:
      return {"sparkles", SymbolColor::orange, "Polishing\u2026"};
    case SessionState::idle:
      break;
  }
  // Never a check mark while a press would record nothing.
  if (appState_.dictationBlocker()) {
    return {"xmark.circle", SymbolColor::secondary, std::string(kNotReadyText)};
  }
  return {"checkmark.circle", SymbolColor::green, std::string(kReadyText)};
}

// Returns the first problem found, so with both a blocker and no API key only the blocker is
// named. The switch has no default; a reason it doesn't list would fall through to the checks
// below.
MenuBarRow MenuBarView::readinessRow() const {
  if (const auto& blocker = appState_.dictationBlocker()) {
    switch (blocker->reason) {
      case DictationBlocker::Reason::noSpeechModel:
        return {"exclamationmark.triangle.fill", SymbolColor::red, "Speech model not installed"};
      case DictationBlocker::Reason::speechModelFailed:
        return {"exclamationmark.triangle.fill", SymbolColor::red, "Speech model failed to load"};
      case DictationBlocker::Reason::noSpeechEngine:
        return {"exclamationmark.triangle.fill", SymbolColor::red, "No speech engine available"};
      case DictationBlocker::Reason::noMicrophone:
        return {"mic.slash.fill", SymbolColor::red, "Microphone not available"};
      case DictationBlocker::Reason::noKeyListener:
        return {"exclamationmark.triangle.fill", SymbolColor::red, "Key listener not running"};
    }
  }
  if (!appState_.hasMicPermission()) {
    return {"mic.slash.fill", SymbolColor::red, "Microphone not available"};
  }
  // Orange rather than red because a missing key doesn't stop dictation here: statusRow never
  // looks at it and can still say ready.
  if (!appState_.hasApiKey()) {
    return {"exclamationmark.triangle.fill", SymbolColor::orange, "API key not configured"};
  }
  return {"checkmark.circle.fill", SymbolColor::green, "Ready"};
}

std::optional<MenuBarRow> MenuBarView::blockerRow() const {
  const auto& blocker = appState_.dictationBlocker();
  if (!blocker) return std::nullopt;
  return MenuBarRow{"exclamationmark.triangle", SymbolColor::standard, blocker->notice};
}

std::optional<MenuBarRow> MenuBarView::notificationRow() const {
  const auto& notice = appState_.notification();
  if (!notice || appState_.polishWarning()) return std::nullopt;
  // Compares the exact text, so the same sentence isn't shown twice, here and in blockerRow.
  if (const auto& blocker = appState_.dictationBlocker();
      blocker && blocker->notice == notice->message) {
    return std::nullopt;
  }
  // A row keeps only a view of its symbol name, so the name must outlive the row; string literals
  // do.
  std::string_view symbol = "info.circle";
  if (notice->level == NotificationLevel::warning) symbol = "exclamationmark.triangle";
  if (notice->level == NotificationLevel::error) symbol = "xmark.octagon";
  return MenuBarRow{symbol, SymbolColor::standard, notice->message};
}

std::vector<MenuBarRow> MenuBarView::fileNoticeRows() const {
  std::vector<MenuBarRow> rows;
  for (const auto& notice : appState_.fileNotices()) {
    rows.push_back({"exclamationmark.triangle", SymbolColor::standard, notice});
  }
  return rows;
}

std::optional<MenuBarRow> MenuBarView::accessibilityRow() const {
  if (appState_.hasAccessibilityPermission()) return std::nullopt;
  return MenuBarRow{"info.circle", SymbolColor::secondary, std::string(kAccessibilityText)};
}

std::string MenuBarView::installedVersionLine(const AppBundleInfo& app) {
  return "Vocalquill v" + versionText(app.shortVersion) + " (" + versionText(app.version) + ")";
}

void MenuBarView::copyToPasteboard(const std::string& text) {
  pasteboard_.clear();
  pasteboard_.writeString(text);
}

void MenuBarView::openSettingsWindow() {
  if (actions_.openSettings) actions_.openSettings();
}

void MenuBarView::checkForUpdates() {
  if (actions_.checkForUpdates) {
    actions_.checkForUpdates();
  } else {
    updater_.checkForUpdates();
  }
}

bool MenuBarView::quit() {
  if (!actions_.quit) return false;
  actions_.quit();
  return true;
}

}  // namespace vqapp
