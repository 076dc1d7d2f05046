#pragma once

// The AI provider tab's state and actions: provider and model choice, the API key's check,
// storage and removal, the model list, and the select-and-polish instructions. No Qt: a widget
// renders what this says and forwards the user's actions. Lives on the main queue; key checks
// and model lists run on the environment's network queue and come back to the main queue.
//
// A check or a list that finishes after the provider changed is applied to the provider it was
// made for: the key is stored under that provider, and nothing of it lands in what the tab
// shows for the provider now selected. `hasApiKey` of the app state always says whether the
// selected provider has a stored key.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/Platform/observers.hpp"
#include "Vocalquill/Support/api_key_check.hpp"
#include "Vocalquill/Views/settings_environment.hpp"

namespace vqapp {

// Reports a stored key (its text) or a removed one (nothing).
using ApiKeyChanged = std::function<void(const std::optional<std::string>& key)>;

struct ProviderChoice {
  std::string_view id;
  std::string_view label;
  std::string_view defaultModel;
};

class ProviderTab : public std::enable_shared_from_this<ProviderTab> {
 public:
  static constexpr std::array<ProviderChoice, 6> kProviders = {{
      {"gemini", "Gemini", "gemini-2.5-flash-lite"},
      {"claude", "Claude", "claude-haiku-4-5"},
      {"openai", "OpenAI", "gpt-4o-mini"},
      {"zhipu", "智譜 Z.AI", "glm-4-flash"},
      {"qwen", "阿里 Qwen", "qwen-turbo"},
      {"minimax", "MiniMax", "MiniMax-M2.5"},
  }};

  static constexpr std::string_view kVerifiedAndSaved = "✓ Key verified and saved";
  static constexpr std::string_view kVerificationFailed =
      "✗ Verification failed — check key and network";
  static constexpr std::string_view kVerifiedNotSaved =
      "✗ Key verified, but the keyring did not store it";
  static constexpr std::string_view kKeyNotSendable =
      "✗ Key not sent — it contains a line break or other control character";
  static constexpr std::string_view kFetchFailed = "✗ Failed to fetch models";

  // `appState` must outlive the tab and every check or fetch it starts.
  static std::shared_ptr<ProviderTab> make(AppState& appState, ApiKeyChanged onApiKeyChanged,
                                           SettingsEnvironment environment);

  // The provider ids in picker order, and their labels (the id itself when it has none).
  static std::vector<std::string> providerOptions();
  static std::string providerLabel(std::string_view id);
  // Exact match; "gemini-2.5-flash-lite" for any other id.
  static std::string defaultModel(std::string_view id);

  // Settings-bound values: what is stored, or what the tab shows while nothing is.
  std::string provider() const;
  std::string model() const;
  std::string selectPolishPrompt() const;

  // View state.
  const std::string& apiKey() const { return apiKey_; }
  bool verifying() const { return verifying_; }
  const std::optional<std::string>& verifyMessage() const { return verifyMessage_; }
  bool hasExistingKey() const { return hasExistingKey_; }
  const std::vector<std::string>& availableModels() const { return availableModels_; }
  bool fetchingModels() const { return fetchingModels_ > 0; }
  const std::optional<std::string>& fetchModelsMessage() const { return fetchModelsMessage_; }

  // What the widget shows.
  bool showsMissingKeyWarning() const { return !hasExistingKey_; }
  std::string keyPlaceholder() const;
  std::string_view saveButtonTitle() const { return verifying_ ? "Verifying…" : "Save & Verify"; }
  bool saveButtonEnabled() const { return !apiKey_.empty() && !verifying_; }
  std::string_view fetchButtonTitle() const { return fetchingModels() ? "Fetching…" : "Fetch"; }
  bool fetchButtonEnabled() const { return !fetchingModels() && hasExistingKey_; }
  // The model picker's entries: the current model first when the list lacks it, then the list.
  std::vector<std::string> modelEntries() const;
  // Outcome texts are shown green when they carry the check mark, red otherwise.
  static bool isSuccessMessage(std::string_view message);

  // User actions.
  void setProvider(const std::string& id);  // runs providerDidChange when it differs
  void setModel(const std::string& id);
  void setSelectPolishPrompt(const std::string& text);
  void setApiKey(std::string text);
  void saveAndVerifyKey();
  void removeStoredKey();
  void fetchModels();
  void resetPromptToDefault();
  // The tab was shown: reload the key state, and with a key the model list.
  void appear();

  // Called after any change of what the tab shows.
  [[nodiscard]] Subscription observe(std::function<void()> callback) {
    return observers_.add(std::move(callback));
  }

 private:
  ProviderTab(AppState& appState, ApiKeyChanged onApiKeyChanged, SettingsEnvironment environment);

  void reloadKeyState();
  void providerDidChange();
  void finishVerification(KeyCheckResult result, const std::string& key,
                          const std::string& provider);
  void applyFetchedModels(const std::vector<std::string>& models, const std::string& provider);
  // hasExistingKey from the keychain for the selected provider, mirrored into the app state.
  void refreshKeyFlag();
  void changed() { observers_.notify(); }

  AppState& appState_;
  ApiKeyChanged onApiKeyChanged_;
  SettingsEnvironment env_;
  std::string apiKey_;
  bool verifying_ = false;
  std::optional<std::string> verifyMessage_;
  bool hasExistingKey_ = false;
  std::vector<std::string> availableModels_;
  int fetchingModels_ = 0;  // fetches in flight
  std::optional<std::string> fetchModelsMessage_;
  ObserverList<> observers_;
  Subscription settingsSubscription_;
};

}  // namespace vqapp
