#include "Vocalquill/Views/menu_bar_view.hpp"

namespace vqapp {

MenuBarRow MenuBarView::statusRow() const {
  switch (appState_.sessionState()) {
    case SessionState::streaming:
      return {"record.circle", SymbolColor::red, "Recording\u2026"};
    case SessionState::tailPolish:
      return {"sparkles", SymbolColor::orange, "Polishing\u2026"};
    case SessionState::idle:
      break;
  }
  return {"checkmark.circle", SymbolColor::green, "Ready \u2014 Right \u2318 to dictate"};
}

MenuBarRow MenuBarView::readinessRow() const {
  if (!appState_.hasMicPermission()) {
    return {"mic.slash.fill", SymbolColor::red, "Microphone not available"};
  }
  if (!appState_.hasApiKey()) {
    return {"exclamationmark.triangle.fill", SymbolColor::orange, "API key not configured"};
  }
  return {"checkmark.circle.fill", SymbolColor::green, "Ready"};
}

std::optional<MenuBarRow> MenuBarView::notificationRow() const {
  const auto& notice = appState_.notification();
  if (!notice || appState_.polishWarning()) return std::nullopt;
  std::string_view symbol = "info.circle";
  if (notice->level == NotificationLevel::warning) symbol = "exclamationmark.triangle";
  if (notice->level == NotificationLevel::error) symbol = "xmark.octagon";
  return MenuBarRow{symbol, SymbolColor::standard, notice->message};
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
