/*
 * Builds the application's parts in the order they depend on each other, then brings them to life
 * in two delayed steps on the main queue. The first step asks for permissions and schedules the
 * second, which starts the session manager. The delayed steps are static and carry what they need,
 * so they do not rely on this object still being there. Later changes of settings are passed on to
 * the session manager.
 */
#include "Vocalquill/App/vocalquill_app.hpp"

#include "Vocalquill/Platform/Common/paths.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp {

// The state comes first because the session manager is created from it, and the session manager
// comes before the file watch, which is given its queue and a callback into it.
VocalquillApp::VocalquillApp(SessionManagerEnvironment environment) {
  clipboard_ = environment.clipboard;
  updater_ = std::make_unique<UpdaterService>();
  Logger::app().info("App init");
  appState_ = std::make_shared<AppState>();
  sessionManager_ = SessionManager::create(appState_, environment);
  OwnFilesWatch::Environment files;
  files.main = environment.mainQueue;
  files.worker = &sessionManager_->sessionQueue();
  files.defaults = environment.defaults;
  files.dictionary =
      environment.dictionaryPath ? environment.dictionaryPath() : dictionaryFilePath();
  files.folderWatch = environment.folderWatch;
  // Held weakly so that the watch does not keep the session manager alive; a change reported after
  // it has gone does nothing.
  files.rebuild = [weak = std::weak_ptr<SessionManager>(sessionManager_)] {
    if (auto manager = weak.lock()) manager->settingsDidChange();
  };
  ownFiles_ = OwnFilesWatch::start(std::move(files), appState_);

  // The delays are plain work items that nothing cancels; they hold what they need.
  environment.mainQueue->asyncAfter(
      kPermissionRequestDelay,
      [environment, weakState = std::weak_ptr<AppState>(appState_), manager = sessionManager_] {
        // The strong reference keeps the session manager alive until this step has run, while the
        // state is held only weakly.
        requestPermissions(environment, weakState, manager);
      });
}

void VocalquillApp::requestPermissions(const SessionManagerEnvironment& environment,
                                       std::weak_ptr<AppState> appState,
                                       std::shared_ptr<SessionManager> sessionManager) {
  const auto& log = Logger::app();
  log.info("Requesting permissions...");
  // The answer can come long after the request, so the state is looked up again when it arrives,
  // and on the main queue, where the state may be written.
  environment.permissions->requestMicrophoneAccess(
      [mainQueue = environment.mainQueue, appState](bool granted) {
        Logger::app().info("Microphone: {}", granted);
        mainQueue->async([appState, granted] {
          if (auto state = appState.lock()) state->setHasMicPermission(granted);
        });
      });
  if (environment.permissions->speechRecognitionUsed()) {
    const auto speechStatus = environment.permissions->speechStatus();
    log.info("Speech recognition status: {}", static_cast<long>(speechStatus));
    // Asked only while the user has not decided; a settled status is just logged. The answer goes
    // to the log alone, not to the state.
    if (speechStatus == AuthorizationStatus::notDetermined) {
      environment.permissions->requestSpeechAuthorization([](AuthorizationStatus status) {
        Logger::app().info("Speech recognition granted: {}", static_cast<long>(status));
      });
    }
  } else {
    // Nothing to ask for: local models recognise speech here.
    log.info("Speech recognition: not used on this system (local models recognise speech)");
  }
  // The delay counts from the request, not from the user's answers: with 500 ms before it and 1000
  // ms here, the session starts about 1.5 s after construction even if a prompt is still open.
  environment.mainQueue->asyncAfter(kSessionStartDelay,
                                    [environment, manager = std::move(sessionManager)] {
                                      startSessionAfterPermissions(environment, manager);
                                    });
}

void VocalquillApp::startSessionAfterPermissions(const SessionManagerEnvironment& environment,
                                                 std::shared_ptr<SessionManager> sessionManager) {
  const auto& log = Logger::app();
  log.info("Accessibility: {}", environment.accessibility->isProcessTrusted());
  sessionManager->start();
  const std::string provider = settings::read(*environment.defaults, settings::provider);
  // With no loadApiKey set this is false without a call. The key is looked up only for the log,
  // which records whether there is one and not its value.
  const bool hasKey = environment.loadApiKey && environment.loadApiKey(provider).has_value();
  log.info("Session started, API key: {}", hasKey);
}

// The new key itself is ignored: the session manager is only told that it changed, through a call
// of its own rather than settingsDidChange.
void VocalquillApp::onApiKeyChanged(const std::optional<std::string>&) {
  if (sessionManager_) sessionManager_->apiKeyDidChange();
}
void VocalquillApp::onPolishToggled() {
  if (sessionManager_) sessionManager_->settingsDidChange();
}
void VocalquillApp::onSttProviderChanged() { onPolishToggled(); }
void VocalquillApp::onDictionaryScanned() { onPolishToggled(); }

const char* VocalquillApp::systemImage(SessionState state) {
  switch (state) {
    case SessionState::idle:
      return "mic";
    case SessionState::streaming:
      return "mic.fill";
    case SessionState::tailPolish:
      return "sparkles";
  }
  return "mic";
}

void VocalquillApp::quitting() {
  // An environment without a clipboard leaves this empty, and quitting then has nothing to hand
  // over.
  if (clipboard_) clipboard_->handOverAtQuit();
}

}  // namespace vqapp
