/*
 * Filters the fixed tab table by what is available: {about, general} gives general, then about,
 * and opens on general. An empty set gives no initial tab.
 */
#include "Vocalquill/Views/settings_view.hpp"

namespace vqapp {

std::vector<SettingsTabInfo> SettingsView::shownTabs(const std::set<SettingsTabKind>& available) {
  std::vector<SettingsTabInfo> tabs;
  for (const auto& tab : kTabs) {
    if (available.count(tab.kind) != 0) tabs.push_back(tab);
  }
  return tabs;
}

std::optional<SettingsTabKind> SettingsView::initialTab(
    const std::set<SettingsTabKind>& available) {
  auto tabs = shownTabs(available);
  if (tabs.empty()) return std::nullopt;
  return tabs.front().kind;
}

}  // namespace vqapp
