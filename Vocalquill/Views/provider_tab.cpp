/*
 * Holds the state behind the provider settings: provider, model and prompt are read from the
 * defaults, the stored key from the keychain, while the typed key, the model list and the messages
 * live in memory. Key checks and model fetches run in the background and return with the provider
 * they were started for, because the selection may have changed meanwhile. An answer for another
 * provider leaves the messages and the model list alone, but a key that proved valid is still
 * saved under its own provider.
 */
#include "Vocalquill/Views/provider_tab.hpp"

#include <algorithm>

#include "Vocalquill/Services/api_key_store.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"
#include "Vocalquill/Support/provider_models.hpp"

namespace vqapp {
namespace {

constexpr const char* kKeyName = "api-key";

}  // namespace

std::shared_ptr<ProviderTab> ProviderTab::make(AppState& appState, ApiKeyChanged onApiKeyChanged,
                                               SettingsEnvironment environment) {
  std::shared_ptr<ProviderTab> tab(
      new ProviderTab(appState, std::move(onApiKeyChanged), std::move(environment)));
  std::weak_ptr<ProviderTab> weak = tab;
  tab->settingsSubscription_ = tab->env_.defaults->observe([weak](const std::string& key) {
    if (key != settings::provider.key && key != settings::model.key &&
        key != settings::selectPolishPrompt.key) {
      return;
    }
    auto self = weak.lock();
    if (!self) return;
    // A change made on the main queue is reported at once; one from elsewhere is queued there, and
    // the tab is looked up again because it may be gone by then.
    if (self->env_.main->isCurrent()) {
      self->changed();
    } else {
      self->env_.main->async([weak] {
        if (auto tab = weak.lock()) tab->changed();
      });
    }
  });
  return tab;
}

ProviderTab::ProviderTab(AppState& appState, ApiKeyChanged onApiKeyChanged,
                         SettingsEnvironment environment)
    : appState_(appState),
      onApiKeyChanged_(std::move(onApiKeyChanged)),
      env_(std::move(environment)) {}

std::vector<std::string> ProviderTab::providerOptions() {
  std::vector<std::string> ids;
  for (const auto& choice : kProviders) ids.emplace_back(choice.id);
  return ids;
}

std::string ProviderTab::providerLabel(std::string_view id) {
  for (const auto& choice : kProviders) {
    if (choice.id == id) return std::string(choice.label);
  }
  // An id outside the table is shown as it is, so a stored provider that is not listed still has a
  // label.
  return std::string(id);
}

std::string ProviderTab::defaultModel(std::string_view id) {
  for (const auto& choice : kProviders) {
    if (choice.id == id) return std::string(choice.defaultModel);
  }
  return "gemini-2.5-flash-lite";
}

std::string ProviderTab::provider() const {
  return settings::shown(*env_.defaults, settings::provider);
}

std::string ProviderTab::model() const { return settings::shown(*env_.defaults, settings::model); }

std::string ProviderTab::selectPolishPrompt() const {
  return settings::shown(*env_.defaults, settings::selectPolishPrompt);
}

std::string ProviderTab::keyPlaceholder() const { return providerLabel(provider()) + " API Key"; }

std::vector<std::string> ProviderTab::modelEntries() const {
  std::vector<std::string> entries;
  std::string current = model();
  // The current model must be among the entries even when the provider did not list it. With "a"
  // selected and "b", "c" loaded the result is a, b, c; with "a", "b" loaded it stays a, b; with
  // nothing loaded it is just a.
  if (std::find(availableModels_.begin(), availableModels_.end(), current) ==
      availableModels_.end()) {
    entries.push_back(current);
  }
  entries.insert(entries.end(), availableModels_.begin(), availableModels_.end());
  return entries;
}

bool ProviderTab::isSuccessMessage(std::string_view message) {
  // The check mark is what tells success from failure, so a success text must contain it, as the
  // one in applyFetchedModels() does.
  return message.find("✓") != std::string_view::npos;
}

void ProviderTab::setProvider(const std::string& id) {
  // Choosing the same provider again must not run providerDidChange(), which would reset the model
  // and clear the typed key.
  if (id == provider()) return;
  settings::write(*env_.defaults, settings::provider, id);
  // A provider that could not be stored leaves the model as it is too.
  if (provider() == id) providerDidChange();
  changed();
}

void ProviderTab::setModel(const std::string& id) {
  if (id == model()) return;
  settings::write(*env_.defaults, settings::model, id);
  changed();
}

void ProviderTab::setSelectPolishPrompt(const std::string& text) {
  settings::write(*env_.defaults, settings::selectPolishPrompt, text);
  changed();
}

void ProviderTab::resetPromptToDefault() {
  setSelectPolishPrompt(std::string(settings::kDefaultSelectPolishPrompt));
}

void ProviderTab::setApiKey(std::string text) {
  if (text == apiKey_) return;
  apiKey_ = std::move(text);
  changed();
}

void ProviderTab::appear() {
  reloadKeyState();
  changed();
}

void ProviderTab::refreshKeyFlag() {
  hasExistingKey_ = keychainLoad(*env_.keychain, kKeyName, provider()).has_value();
  // The app state is told together with the tab's own flag, so the two agree.
  appState_.setHasApiKey(hasExistingKey_);
}

void ProviderTab::reloadKeyState() {
  refreshKeyFlag();
  if (hasExistingKey_) fetchModels();
}

void ProviderTab::providerDidChange() {
  refreshKeyFlag();
  // The typed key, the messages and the model list belong to the previous provider and must not
  // show under the new one.
  apiKey_.clear();
  verifyMessage_.reset();
  availableModels_.clear();
  fetchModelsMessage_.reset();
  std::string id = provider();
  // Written before the fetch starts, so a model of the new provider is selected even without a
  // key; the fetched list may replace it later.
  settings::write(*env_.defaults, settings::model, defaultModel(id));
  if (hasExistingKey_) fetchModels();
}

void ProviderTab::saveAndVerifyKey() {
  if (!saveButtonEnabled()) return;
  verifying_ = true;
  verifyMessage_.reset();
  // Copies, because the field and the selection can change while the check runs: the key saved
  // later is the one that was checked, under the provider it was checked for.
  std::string key = apiKey_;
  std::string id = provider();
  std::string modelId = model();
  env_.inBackground<KeyCheckResult>(
      [http = env_.http, origins = env_.origins, key, id, modelId] {
        return checkAPIKey(*http, origins, key, id, modelId);
      },
      [self = shared_from_this(), key, id](KeyCheckResult result) {
        // The captured shared pointer keeps the tab alive until the answer has been handled.
        self->finishVerification(result, key, id);
      },
      // A check that could not end normally verified nothing.
      [](const std::string&) { return KeyCheckResult::invalid; });
  changed();
}

void ProviderTab::finishVerification(KeyCheckResult result, const std::string& key,
                                     const std::string& checkedProvider) {
  verifying_ = false;
  // Decides whether the outcome may touch what the tab shows; the keychain is updated either way.
  bool stillSelected = checkedProvider == provider();
  switch (result) {
    case KeyCheckResult::valid: {
      // Read before saving, since a failed save may already have removed the old key.
      bool hadKey = keychainLoad(*env_.keychain, kKeyName, checkedProvider).has_value();
      if (keychainSave(*env_.keychain, kKeyName, checkedProvider, key)) {
        if (stillSelected) {
          hasExistingKey_ = true;
          appState_.setHasApiKey(true);
          verifyMessage_ = std::string(kVerifiedAndSaved);
        }
        if (onApiKeyChanged_) onApiKeyChanged_(key);
        if (stillSelected) fetchModels();
      } else {
        // Saving replaces the old item, so a refused store can leave the provider without one.
        bool hasKeyNow = keychainLoad(*env_.keychain, kKeyName, checkedProvider).has_value();
        if (stillSelected) {
          refreshKeyFlag();
          verifyMessage_ = std::string(kVerifiedNotSaved);
        }
        // Reports a loss only when a key was there and is now gone; a refused first key changes
        // nothing for the listener.
        if (hadKey && !hasKeyNow && onApiKeyChanged_) onApiKeyChanged_(std::nullopt);
      }
      break;
    }
    case KeyCheckResult::keyNotSendable:
      if (stillSelected) verifyMessage_ = std::string(kKeyNotSendable);
      break;
    case KeyCheckResult::invalid:
      if (stillSelected) verifyMessage_ = std::string(kVerificationFailed);
      break;
  }
  changed();
}

void ProviderTab::removeStoredKey() {
  keychainDelete(*env_.keychain, kKeyName, provider());
  hasExistingKey_ = false;
  apiKey_.clear();
  appState_.setHasApiKey(false);
  if (onApiKeyChanged_) onApiKeyChanged_(std::nullopt);
  changed();
}

void ProviderTab::fetchModels() {
  std::string id = provider();
  auto key = keychainLoad(*env_.keychain, kKeyName, id);
  // Leaves before the counter is raised, so a provider without a key does not appear to be
  // loading.
  if (!key) return;
  // A count and not a flag, because switching providers can start a second fetch while the first
  // still runs, and the first to finish must not end the loading state of the other.
  ++fetchingModels_;
  fetchModelsMessage_.reset();
  env_.inBackground<std::vector<std::string>>(
      [http = env_.http, origins = env_.origins, id, key = *key] {
        return listProviderModels(*http, origins, id, key);
      },
      [self = shared_from_this(), id](std::vector<std::string> models) {
        self->applyFetchedModels(models, id);
      },
      [](const std::string&) { return std::vector<std::string>(); });
  changed();
}

void ProviderTab::applyFetchedModels(const std::vector<std::string>& models,
                                     const std::string& fetchedProvider) {
  // Lowered before the provider is compared, so an outdated answer is counted off too.
  --fetchingModels_;
  if (fetchedProvider == provider()) {
    if (!models.empty()) {
      availableModels_ = models;
      fetchModelsMessage_ = "✓ Loaded " + std::to_string(models.size()) + " models";
      // A selected model that the provider does not list gives way to the first listed one: with
      // "x" selected and "a", "b" loaded, "a" is stored.
      if (std::find(models.begin(), models.end(), model()) == models.end()) {
        settings::write(*env_.defaults, settings::model, models.front());
      }
    } else {
      fetchModelsMessage_ = std::string(kFetchFailed);
    }
  }
  changed();
}

}  // namespace vqapp
