#pragma once

// The settings window's content: the shared app state, the four change closures that lead to
// the coordinator, and the five tabs in their order. Holds no state of its own; a new value is
// built every time the window is built, and the window opens on its first tab.

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/Views/provider_tab.hpp"

namespace vqapp {

enum class SettingsTabKind { general, dictionary, provider, permissions, about };

struct SettingsTabInfo {
  SettingsTabKind kind;
  std::string_view value;  // the tab's type name
  std::string_view label;
  std::string_view systemImage;
};

class SettingsView {
 public:
  static constexpr int kWidth = 480;
  static constexpr int kHeight = 480;

  static constexpr std::array<SettingsTabInfo, 5> kTabs = {{
      {SettingsTabKind::general, "GeneralTab", "General", "gear"},
      {SettingsTabKind::dictionary, "DictionaryTab", "Dictionary", "book"},
      {SettingsTabKind::provider, "ProviderTab", "AI Provider", "brain"},
      {SettingsTabKind::permissions, "PermissionsTab", "Permissions", "lock.shield"},
      {SettingsTabKind::about, "AboutTab", "About", "info.circle"},
  }};

  using Callback = std::function<void()>;

  // `appState` must outlive the view and its tabs. Absent closures are empty functions.
  SettingsView(AppState& appState, ApiKeyChanged onApiKeyChanged, Callback onPolishToggled,
               Callback onSttProviderChanged, Callback onDictionaryScanned)
      : appState_(appState),
        onApiKeyChanged_(std::move(onApiKeyChanged)),
        onPolishToggled_(std::move(onPolishToggled)),
        onSttProviderChanged_(std::move(onSttProviderChanged)),
        onDictionaryScanned_(std::move(onDictionaryScanned)) {}

  AppState& appState() const { return appState_; }
  // What each tab is given.
  const ApiKeyChanged& onApiKeyChanged() const { return onApiKeyChanged_; }
  const Callback& onPolishToggled() const { return onPolishToggled_; }
  const Callback& onSttProviderChanged() const { return onSttProviderChanged_; }
  const Callback& onDictionaryScanned() const { return onDictionaryScanned_; }

  // The tabs of the table that this build can show (`available`), in table order.
  static std::vector<SettingsTabInfo> shownTabs(const std::set<SettingsTabKind>& available);
  // The tab the window opens on: the first shown one.
  static std::optional<SettingsTabKind> initialTab(const std::set<SettingsTabKind>& available);

  // The AI provider tab's model, built with the app state and the key closure.
  std::shared_ptr<ProviderTab> makeProviderTab(SettingsEnvironment environment) const {
    return ProviderTab::make(appState_, onApiKeyChanged_, std::move(environment));
  }

 private:
  AppState& appState_;
  ApiKeyChanged onApiKeyChanged_;
  Callback onPolishToggled_;
  Callback onSttProviderChanged_;
  Callback onDictionaryScanned_;
};

}  // namespace vqapp
