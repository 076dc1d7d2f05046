// Building the session from the settings and the stored API key, wiring the services to it, and
// tearing it down for a rebuild.

#include <unordered_set>

#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/App/ui_callback_bridge.hpp"
#include "Vocalquill/Platform/Common/paths.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Services/hotkey_service.hpp"
#include "Vocalquill/Services/http_transport_service.hpp"
#include "Vocalquill/Services/selection_monitor_service.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"
#include "Vocalquill/Text/text_metrics.hpp"

namespace vqapp {

std::string dictionaryFilePathText() { return dictionaryFilePath().string(); }

// Manual terms first, then scanned ones; the first spelling of a term (compared in lower case)
// wins.
static std::vector<std::string> mergeTerms(const std::vector<std::string>& manual,
                                           const std::vector<std::string>& scanned) {
  std::vector<std::string> merged;
  std::unordered_set<std::string> seen;
  for (const auto* list : {&manual, &scanned}) {
    for (const auto& term : *list) {
      if (seen.insert(lowercased(term)).second) merged.push_back(term);
    }
  }
  return merged;
}

void SessionManager::start() {
  const bool hasKey = buildSession();
  wireServices(hasKey);
}

bool SessionManager::buildSession() {
  const auto& log = Logger::session();
  const std::string provider = settings::read(*env_.defaults, settings::provider);
  const std::string model = settings::read(*env_.defaults, settings::model);
  const std::optional<std::string> apiKey =
      env_.loadApiKey ? env_.loadApiKey(provider) : std::nullopt;

  const auto manual = settings::read(*env_.defaults, settings::customTerms);
  const std::string dictPath =
      env_.dictionaryPath ? env_.dictionaryPath().string() : dictionaryFilePathText();
  const auto scanned = env_.core->load_dictionary_terms(dictPath);
  const auto merged = mergeTerms(manual, scanned);
  log.info("Terms: {} manual + {} scanned = {} merged", manual.size(), scanned.size(),
           merged.size());

  auto bridge = std::make_shared<UiCallbackBridge>(appState_, env_.mainQueue);
  // What the session says reaches the state after the reports of the pastes it made before:
  // a dictation ends with what became of its text.
  bridge->followPastesOn(pasteQueue_);
  rateLimitNotified_.store(false);
  env_.mainQueue->async([weak = appState_] {
    if (auto appState = weak.lock()) appState->setPolishWarning(std::nullopt);
  });

  auto engine = chooseEngine(merged);
  currentEngine_ = engine;
  // A dictation of the session this one replaces is not this engine's to end.
  dictationUnderWay_ = false;
  setDictationAwaitsModel(false);

  SessionCore::SessionArguments arguments;
  arguments.stt = engine;
  arguments.injector = sessionInjector_;
  arguments.transport = transportService_;
  arguments.ui = bridge;
  arguments.apiKey = apiKey;
  arguments.polishEnabled = false;
  arguments.customTerms = merged;
  arguments.provider = provider;
  arguments.model = model;
  installSession(env_.core->make_session(std::move(arguments)));
  publishBlocker();
  watchModelFolder();
  return apiKey.has_value();
}

void SessionManager::wireServices(bool hasKey) {
  std::weak_ptr<SessionManager> weak = weak_from_this();
  hotkeyService_->onTriggerEvent = [weak](TriggerEvent event) {
    if (auto self = weak.lock()) self->handleTriggerEvent(event);
  };
  hotkeyService_->onSelectAndPolish = [weak, mainQueue = env_.mainQueue] {
    mainQueue->async([weak] {
      if (auto self = weak.lock()) self->handlePolishBadgeTapped();
    });
  };
  polishLogoPanel_->onTapped = [weak] {
    if (auto self = weak.lock()) self->handlePolishBadgeTapped();
  };

  hotkeyTapActive_ = hotkeyService_->start();

  sessionStarted_ = true;
  selectionMonitor_->stop();
  selectAndPolishService_->onError = [weak](const std::string& message) {
    if (auto self = weak.lock()) self->showSelectAndPolishError(message);
  };
  selectAndPolishService_->onPasteTrouble = [weak](const PasteResult& result,
                                                   SelectionDrift drift) {
    if (auto self = weak.lock()) self->showSelectAndPolishPasteTrouble(result, drift);
  };
  selectionMonitor_->onSelectionAppeared = [weak](const std::string&) {
    if (auto self = weak.lock()) self->handleSelectionAppeared();
  };
  selectionMonitor_->onSelectionCleared = [weak] {
    if (auto self = weak.lock()) self->handleSelectionCleared();
  };
  selectionMonitor_->start();

  const AuthorizationStatus micStatus = env_.permissions->microphoneStatus();
  const bool micAuthorized = micStatus == AuthorizationStatus::authorized;
  microphoneMissing_ = !micAuthorized && micStatus != AuthorizationStatus::notDetermined;
  publishBlocker();
  env_.mainQueue->async([weak, hasKey, micAuthorized] {
    if (auto self = weak.lock()) self->publishPermissionState(hasKey, micAuthorized);
  });
}

void SessionManager::installSession(std::shared_ptr<FfiSessionProtocol> session) {
  // The field belongs to the session queue: a trigger forwarded after the tap starts is queued
  // behind this assignment and sees the new session. The old session is released there too.
  sessionQueue_->async([weak = weak_from_this(), session = std::move(session)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    self->ffiSession_ = std::move(session);
    self->installedGeneration_ = self->sessionGeneration_.fetch_add(1) + 1;
  });
}

void SessionManager::publishPermissionState(bool hasApiKey, bool micAuthorized) {
  auto appState = strongAppState();
  if (!appState) return;
  // The desktop's accessibility switch itself: on this desktop the hotkey's tap runs without it,
  // so the tap's state says nothing about whether selections can be read.
  appState->setHasAccessibilityPermission(env_.accessibility->isProcessTrusted());
  appState->setHasApiKey(hasApiKey);
  appState->setHasMicPermission(micAuthorized);
}

// ---- Rebuilding ------------------------------------------------------------------------------

void SessionManager::restart() {
  // Several reasons at once (a file taken up and the tab's own call for the same change, a scan
  // and the dictionary's watch) make one rebuild: the start reads everything as it is then.
  if (restartPending_.exchange(true)) return;
  sessionQueue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->teardown();
    self->env_.mainQueue->async([weak] {
      auto inner = weak.lock();
      if (!inner) return;
      inner->restartPending_.store(false);
      inner->start();
    });
  });
}

void SessionManager::teardown() {
  // A dictation still running is stopped first, so its engine lets go of the microphone and
  // its text is committed, before the session that drives it goes away.
  if (ffiSession_ && ffiSession_->state() != SessionState::idle) {
    Logger::session().info("teardown: stopping the running dictation");
    ffiSession_->onTriggerEvent(TriggerEvent::holdRelease);
    dismissOverlayAfterPastes();
  }
  ffiSession_.reset();
  sessionGeneration_.fetch_add(1);
  installedGeneration_ = 0;
  env_.mainQueue->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->hotkeyService_->stop();
    self->hotkeyTapActive_ = false;
    self->sessionStarted_ = false;
    self->selectionMonitor_->stop();
    self->polishLogoPanel_->dismiss();
    self->hotkeyService_->polishLogoVisible = false;
    self->hotkeyService_->onSelectAndPolish = nullptr;
    self->polishLogoPanel_->onTapped = nullptr;
    self->selectAndPolishService_->onError = nullptr;
    self->selectAndPolishService_->onPasteTrouble = nullptr;
  });
}

}  // namespace vqapp
