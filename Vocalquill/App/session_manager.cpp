#include "Vocalquill/App/session_manager.hpp"

#include <system_error>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "Vocalquill/App/ui_callback_bridge.hpp"
#include "Vocalquill/Engines/speech_analyzer_service.hpp"
#include "Vocalquill/Platform/Common/paths.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Services/hotkey_service.hpp"
#include "Vocalquill/Services/http_transport_service.hpp"
#include "Vocalquill/Services/selection_monitor_service.hpp"
#include "Vocalquill/Services/settings_keys.hpp"
#include "Vocalquill/Services/speech_service.hpp"
#include "Vocalquill/Services/text_injection_service.hpp"
#include "Vocalquill/Services/text_metrics.hpp"

namespace vqapp {

namespace {

std::string providerSetting(const Defaults& defaults) {
  return settings::read(defaults, settings::provider);
}

std::string modelSetting(const Defaults& defaults) {
  return settings::read(defaults, settings::model);
}

std::vector<std::string> manualTerms(const Defaults& defaults) {
  return settings::read(defaults, settings::customTerms);
}

// The engine a stored "sttProvider" text names; an unknown text names the default engine.
SttProvider sttProviderChoice(std::string_view stored) {
  return sttProviderFromRaw(stored).value_or(
      *sttProviderFromRaw(settings::sttProvider.readerFallback));
}

bool isStartEvent(TriggerEvent event) {
  return event == TriggerEvent::holdStart || event == TriggerEvent::toggleStart;
}

// The session's text output: pastes through the injection service and records in the state that
// the current dictation pasted text, so the overlay may say so. The record is posted from the
// session queue after the paste, ahead of the state change that ends the dictation.
class PasteReportingInjector final : public FfiTextInjectorCallback {
 public:
  PasteReportingInjector(std::shared_ptr<FfiTextInjectorCallback> inner,
                         std::weak_ptr<AppState> appState, std::shared_ptr<Queue> mainQueue)
      : inner_(std::move(inner)),
        appState_(std::move(appState)),
        mainQueue_(std::move(mainQueue)) {}

  SegmentHandle begin_segment() override { return inner_->begin_segment(); }
  InjectionResult update_segment(SegmentHandle handle, const std::string& text) override {
    return inner_->update_segment(handle, text);
  }
  InjectionResult replace_segment(SegmentHandle handle, const std::string& polished) override {
    return inner_->replace_segment(handle, polished);
  }
  InjectionResult commit_all_via_clipboard(const std::string& fullText) override {
    InjectionResult result = inner_->commit_all_via_clipboard(fullText);
    if (!fullText.empty() && std::holds_alternative<InjectionResult::ok>(result.value)) {
      mainQueue_->async([weak = appState_] {
        if (auto appState = weak.lock()) appState->notePasted();
      });
    }
    return result;
  }

 private:
  std::shared_ptr<FfiTextInjectorCallback> inner_;
  std::weak_ptr<AppState> appState_;
  std::shared_ptr<Queue> mainQueue_;
};

}  // namespace

// One segment waiting for its polish request, and the session it came from.
struct SessionManager::PolishUnit {
  std::size_t index = 0;
  SegmentHandle handle;
  std::string rawText;
  std::string apiKey;
  std::vector<std::string> customTerms;
  std::string provider;
  std::string model;
  std::uint64_t generation = 0;
};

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

SessionManager::SessionManager(std::shared_ptr<AppState> appState,
                               SessionManagerEnvironment environment)
    : env_(std::move(environment)) {
  sessionQueue_ = env_.sessionQueue ? env_.sessionQueue
                                    : std::make_shared<SerialQueue>("com.vocalquill.session");
  polishQueue_ =
      env_.polishQueue ? env_.polishQueue : std::make_shared<SerialQueue>("com.vocalquill.polish");
  speechService_ = std::make_shared<SpeechService>(env_.speech, env_.audio);
  paster_ = ClipboardPaster::create(
      {env_.mainQueue, env_.clipboard, env_.activeWindow, env_.accessibility});
  injectionService_ = std::make_shared<TextInjectionService>(paster_, Logger::injection());
  transportService_ = std::make_shared<HttpTransportService>(env_.http);
  hotkeyService_ =
      std::make_shared<HotkeyService>(env_.eventTap, env_.accessibility, env_.mainQueue);
  selectionMonitor_ = std::make_shared<SelectionMonitorService>(env_.accessibility, env_.mainQueue);
  selectionMonitor_->focusIsTerminal = [paster = paster_] {
    return isTerminal(paster->focusedTarget().style);
  };
  polishLogoPanel_ = std::make_shared<PolishLogoPanel>(env_.mainQueue, env_.badgeWindow);
  appState_ = appState;
  sessionInjector_ =
      std::make_shared<PasteReportingInjector>(injectionService_, appState_, env_.mainQueue);
  overlayPanel_ = std::make_unique<DictationOverlayPanel>(appState, env_.defaults, env_.mainQueue,
                                                          env_.screens, env_.overlayWindow);
  SelectAndPolishService::Dependencies deps;
  deps.transportService = transportService_;
  deps.core = env_.core;
  deps.paster = paster_;
  deps.defaults = env_.defaults;
  deps.loadApiKey = env_.loadApiKey;
  deps.mainQueue = env_.mainQueue;
  deps.requestQueue = polishQueue_;
  selectAndPolishService_ = std::make_shared<SelectAndPolishService>(std::move(deps));
}

SessionManager::~SessionManager() = default;

std::shared_ptr<SessionManager> SessionManager::create(std::shared_ptr<AppState> appState,
                                                       SessionManagerEnvironment environment) {
  auto manager = std::make_shared<SessionManager>(std::move(appState), std::move(environment));
  manager->registerDidBecomeActiveObserver();
  manager->registerAccessibilityObserver();
  return manager;
}

void SessionManager::registerDidBecomeActiveObserver() {
  if (didBecomeActiveObserverRegistered_) return;
  didBecomeActiveObserverRegistered_ = true;
  if (!env_.observeDidBecomeActive) return;
  env_.observeDidBecomeActive([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->retryHotkeyTapIfNeeded();
  });
}

void SessionManager::applicationDidBecomeActive() { retryHotkeyTapIfNeeded(); }

void SessionManager::registerAccessibilityObserver() {
  if (!env_.accessibility) return;
  accessibilitySubscription_ =
      env_.accessibility->observeTrust([weak = weak_from_this(), mainQueue = env_.mainQueue] {
        mainQueue->async([weak] {
          if (auto self = weak.lock()) self->accessibilityDidChange();
        });
      });
}

// ---- Building the session ----------------------------------------------------------------------

void SessionManager::start() {
  const bool hasKey = buildSession();
  wireServices(hasKey);
}

bool SessionManager::buildSession() {
  const auto& log = Logger::session();
  const std::string provider = providerSetting(*env_.defaults);
  const std::string model = modelSetting(*env_.defaults);
  const std::optional<std::string> apiKey =
      env_.loadApiKey ? env_.loadApiKey(provider) : std::nullopt;

  const auto manual = manualTerms(*env_.defaults);
  const std::string dictPath =
      env_.dictionaryPath ? env_.dictionaryPath().string() : dictionaryFilePathText();
  const auto scanned = env_.core->load_dictionary_terms(dictPath);
  const auto merged = mergeTerms(manual, scanned);
  log.info("Terms: {} manual + {} scanned = {} merged", manual.size(), scanned.size(),
           merged.size());

  auto bridge = std::make_shared<UiCallbackBridge>(appState_, env_.mainQueue);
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

std::function<void(const std::string&)> SessionManager::deliveryClosure(
    void (SessionManager::*handler)(const std::string&)) {
  return [weak = weak_from_this(), handler](const std::string& text) {
    auto self = weak.lock();
    if (!self) return;
    self->sessionQueue_->async([weak, handler, text] {
      if (auto inner = weak.lock()) ((*inner).*handler)(text);
    });
  };
}

std::function<void(const std::string&)> SessionManager::engineErrorClosure() {
  // Engines call it on their own threads: it only posts, and never holds the coordinator there.
  return [weak = weak_from_this(), mainQueue = env_.mainQueue](const std::string& message) {
    mainQueue->async([weak, message] {
      if (auto self = weak.lock()) self->showEngineError(message);
    });
  };
}

void SessionManager::showEngineError(const std::string& message) {
  Logger::session().error("speech engine error: {}", Public(message));
  if (auto appState = strongAppState()) appState->noteEngineFailed();
  raiseCoordinatorNotice(message, NotificationLevel::warning);
}

std::shared_ptr<FfiSttCallback> SessionManager::chooseEngine(
    const std::vector<std::string>& mergedTerms) {
  const auto& log = Logger::session();
  const std::string stored = settings::read(*env_.defaults, settings::sttProvider);
  const SttProvider choice = sttProviderChoice(stored);
  engineBlocker_.reset();
  engineModelFolder_.reset();
  engineModelId_.clear();
  engineModelName_.clear();
  enginePreload_ = nullptr;
  engineLoading_ = false;
  const std::uint64_t generation = ++engineGeneration_;

  auto fallBack = [&] {
    speechService_->onPartialTranscript = deliveryClosure(&SessionManager::handlePartialTranscript);
    speechService_->onError = engineErrorClosure();
    return std::static_pointer_cast<FfiSttCallback>(speechService_);
  };
  // A local model is missing. The system recogniser stands in where it can run, and the notice
  // says so once. Where it cannot (always on Linux) no dictation can produce text: each press
  // is refused, and the menu-bar window says what to do, with no promise of a fall-back.
  auto modelMissing = [&](bool& notified, const char* fallBackLog, const char* fallBackNotice,
                          const char* noFallBackNotice) {
    if (!speechService_->isAvailable()) {
      log.error("local model not installed and no system recognizer — no speech engine can run");
      engineBlocker_ =
          DictationBlocker{DictationBlocker::Reason::noSpeechModel, noFallBackNotice, {}, {}};
      return fallBack();
    }
    log.error("{}", Public(fallBackLog));
    if (!notified) {
      notified = true;
      runOnMain([fallBackNotice](SessionManager& self) {
        self.raiseCoordinatorNotice(fallBackNotice, NotificationLevel::warning);
      });
    }
    return fallBack();
  };
  // A local engine: its delivery, its errors, its model's loads, then the load itself.
  auto useLocal = [&](DeliveringEngine& engine, void (SessionManager::*partial)(const std::string&),
                      std::filesystem::path folder, std::string modelId) {
    engine.setDelivery(deliveryClosure(partial),
                       deliveryClosure(&SessionManager::handleSegmentTranscript));
    if (engine.setOnError) engine.setOnError(engineErrorClosure());
    if (engine.setOnLoadResult) {
      engine.setOnLoadResult([weak = weak_from_this(), mainQueue = env_.mainQueue,
                              generation](const std::optional<std::string>& failure) {
        mainQueue->async([weak, generation, failure] {
          if (auto self = weak.lock()) self->engineLoadEnded(generation, failure);
        });
      });
    }
    engineModelFolder_ = std::move(folder);
    engineModelId_ = std::move(modelId);
    engineModelName_ = engine.modelName;
    enginePreload_ = engine.preload;
    engineLoading_ = static_cast<bool>(engine.preload);
    if (engine.preload) env_.mainQueue->async(engine.preload);
    return engine.stt;
  };

  switch (choice) {
    case SttProvider::speechTranscriber: {
      auto analyzer = std::make_shared<SpeechAnalyzerService>(
          env_.speech, env_.audio, env_.defaults, env_.mainQueue, env_.analyzerTimedWait);
      analyzer->onPartialTranscript = deliveryClosure(&SessionManager::handlePartialTranscript);
      analyzer->onSegmentTranscript = deliveryClosure(&SessionManager::handleSegmentTranscript);
      analyzer->onError = engineErrorClosure();
      speechAnalyzerServiceStorage_ = analyzer;
      log.info("Using SpeechTranscriber (macOS 26+)");
      if (!analyzer->isAvailable()) {
        log.error("SpeechTranscriber not available on this system — no speech engine can run");
        engineBlocker_ = DictationBlocker{
            DictationBlocker::Reason::noSpeechEngine, kSystemRecognizerUnavailableNotice, {}, {}};
      }
      return analyzer;
    }
    case SttProvider::localWhisper: {
      auto engine = makeLocalWhisperEngine();
      if (!engine) {
        return modelMissing(localWhisperMissingNotified_,
                            "LocalWhisper model not installed — falling back to SFSpeechRecognizer",
                            kLocalWhisperMissingNotice, kLocalWhisperMissingNoFallbackNotice);
      }
      localWhisperMissingNotified_ = false;
      log.info("Using LocalWhisper (local Whisper)");
      return useLocal(*engine, &SessionManager::handlePartialTranscript,
                      *installedLocalWhisperFolder(),
                      settings::read(*env_.defaults, settings::whisperModel));
    }
    case SttProvider::qwen3ASR:
    case SttProvider::funASR: {
      auto engine = makeSherpaEngine(choice, mergedTerms);
      if (!engine) {
        return modelMissing(
            sherpaMissingNotified_,
            "sherpa provider selected but no model installed — falling back to SFSpeechRecognizer",
            kSherpaMissingNotice, kSherpaMissingNoFallbackNotice);
      }
      sherpaMissingNotified_ = false;
      log.info("Using sherpa-onnx provider={}", Public(stored));
      const std::string id = *installedSherpaModel(choice);
      return useLocal(*engine, &SessionManager::handlePartialTick, env_.sherpaInstallDirectory(id),
                      id);
    }
    case SttProvider::sfSpeechRecognizer:
      log.info("Using SFSpeechRecognizer (legacy)");
      if (!speechService_->isAvailable()) {
        log.error("SFSpeechRecognizer not available on this system — no speech engine can run");
        engineBlocker_ = DictationBlocker{
            DictationBlocker::Reason::noSpeechEngine, kSystemRecognizerUnavailableNotice, {}, {}};
      }
      return fallBack();
  }
  return fallBack();
}

std::optional<std::filesystem::path> SessionManager::installedLocalWhisperFolder() const {
  const std::string model = settings::read(*env_.defaults, settings::whisperModel);
  if (!env_.whisperModelFolder) return std::nullopt;
  const auto folder = env_.whisperModelFolder("openai_whisper-" + model);
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return std::nullopt;
  return folder;
}

std::optional<std::string> SessionManager::installedSherpaModel(SttProvider choice) const {
  // Each local engine has one model.
  const std::string own = choice == SttProvider::funASR ? "fun-asr-nano-2512" : "qwen3-asr-0.6b";
  std::string selected = settings::read(*env_.defaults, settings::selectedSherpaModelID);
  if (selected != own) {
    // Where the system recogniser stands in for a missing model, the stored pick must name the
    // engine's model. Where nothing can stand in, the engine's own model is the one: the
    // General tab's Model picker shows it, and a download installs it.
    if (speechService_->isAvailable()) return std::nullopt;
    selected = own;
  }
  if (!env_.sherpaInstallDirectory) return std::nullopt;
  std::error_code error;
  if (!std::filesystem::exists(env_.sherpaInstallDirectory(selected), error)) return std::nullopt;
  return selected;
}

std::optional<DeliveringEngine> SessionManager::makeLocalWhisperEngine() {
  const auto folder = installedLocalWhisperFolder();
  if (!folder || !env_.makeLocalWhisperService) return std::nullopt;
  return env_.makeLocalWhisperService(*folder);
}

std::optional<DeliveringEngine> SessionManager::makeSherpaEngine(
    SttProvider choice, const std::vector<std::string>& terms) {
  const auto selected = installedSherpaModel(choice);
  if (!selected || !env_.makeSherpaONNXService) return std::nullopt;
  return env_.makeSherpaONNXService(*selected, terms);
}

bool SessionManager::sessionOutdated() const {
  if (engineBlocker_ && engineBlocker_->reason == DictationBlocker::Reason::noSpeechModel) {
    return chosenModelInstalled();
  }
  if (!engineModelFolder_) return false;
  std::error_code error;
  return !std::filesystem::exists(*engineModelFolder_, error);
}

bool SessionManager::chosenModelInstalled() const {
  const SttProvider choice =
      sttProviderChoice(settings::read(*env_.defaults, settings::sttProvider));
  switch (choice) {
    case SttProvider::localWhisper:
      return env_.makeLocalWhisperService && installedLocalWhisperFolder().has_value();
    case SttProvider::qwen3ASR:
    case SttProvider::funASR:
      return env_.makeSherpaONNXService && installedSherpaModel(choice).has_value();
    default:
      return false;
  }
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

void SessionManager::publishBlocker() {
  auto appState = strongAppState();
  if (!appState) return;
  std::optional<DictationBlocker> blocker = engineBlocker_;
  if (!blocker && microphoneMissing_) {
    blocker = DictationBlocker{
        DictationBlocker::Reason::noMicrophone,
        env_.permissions->microphoneIsAPermission() ? kMicrophoneNotice : kNoMicrophoneNotice,
        {},
        {}};
  }
  appState->setDictationBlocker(std::move(blocker));
}

std::string SessionManager::modelFailedNotice(const std::string& model, const std::string& reason) {
  return fmt::format(
      "{} failed to load: {}. Delete it in Settings → General and download it again.", model,
      reason);
}

void SessionManager::engineLoadEnded(std::uint64_t generation,
                                     const std::optional<std::string>& failure) {
  // A load of an engine that a later build replaced says nothing about the current one.
  if (generation != engineGeneration_) return;
  engineLoading_ = false;
  setDictationAwaitsModel(false);
  const bool blockedByLoad =
      engineBlocker_ && engineBlocker_->reason == DictationBlocker::Reason::speechModelFailed;
  if (!failure) {
    if (blockedByLoad) {
      engineBlocker_.reset();
      publishBlocker();
    }
    return;
  }
  const std::string& name = engineModelName_.empty() ? engineModelId_ : engineModelName_;
  Logger::session().error("speech model {} failed to load: {}", Public(engineModelId_),
                          Public(*failure));
  engineBlocker_ = DictationBlocker{DictationBlocker::Reason::speechModelFailed,
                                    modelFailedNotice(name, *failure), engineModelId_, *failure};
  publishBlocker();
  if (!dictationUnderWay_) return;
  // The dictation started while the model was loading: it cannot record, so it ends now,
  // unpasted, and the overlay says why.
  dictationUnderWay_ = false;
  sessionQueue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->ffiSession_) self->ffiSession_->cancelSession();
  });
  refusePress(DictationBlocker::Reason::speechModelFailed, "the speech model failed to load");
}

// ---- Rebuilding ------------------------------------------------------------------------------

void SessionManager::restart() {
  sessionQueue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->teardown();
    self->env_.mainQueue->async([weak] {
      if (auto inner = weak.lock()) inner->start();
    });
  });
}

void SessionManager::teardown() {
  // A dictation still running is stopped first, so its engine lets go of the microphone and
  // its text is committed, before the session that drives it goes away.
  if (ffiSession_ && ffiSession_->state() != SessionState::idle) {
    Logger::session().info("teardown: stopping the running dictation");
    ffiSession_->onTriggerEvent(TriggerEvent::holdRelease);
    env_.mainQueue->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->dismissOverlaySoon();
    });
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
  });
}

void SessionManager::retryHotkeyTapIfNeeded() {
  // Each part is retried on its own: on this desktop the tap does not need accessibility, so an
  // active tap says nothing about the selection monitor.
  const bool trusted = env_.accessibility->isProcessTrusted();
  if (!hotkeyTapActive_ && trusted) {
    Logger::hotkey().info("Accessibility granted after initial failure — retrying event tap");
    hotkeyService_->stop();
    hotkeyTapActive_ = hotkeyService_->start();
    const auto& log = Logger::session();
    if (hotkeyTapActive_) {
      log.info("Hotkey tap recovered — Right-Super dictation active");
      if (sessionStarted_) {
        selectionMonitor_->stop();
        selectionMonitor_->start();
        log.info("SelectionMonitor restarted after AX grant");
      }
    } else {
      log.error("Hotkey tap still failing after Accessibility grant");
    }
  }
  syncSelectionMonitor(trusted);
  publishAccessibility(trusted);
}

void SessionManager::accessibilityDidChange() {
  const bool trusted = env_.accessibility->isProcessTrusted();
  Logger::session().info("Accessibility switch changed: {}",
                         Public(trusted ? "enabled" : "disabled"));
  syncSelectionMonitor(trusted);
  publishAccessibility(trusted);
}

void SessionManager::syncSelectionMonitor(bool trusted) {
  if (!sessionStarted_) return;
  const auto& log = Logger::session();
  if (trusted && !selectionMonitor_->isPolling()) {
    selectionMonitor_->stop();
    selectionMonitor_->start();
    log.info("SelectionMonitor restarted after AX grant");
  } else if (!trusted && selectionMonitor_->isPolling()) {
    selectionMonitor_->stop();
    polishLogoPanel_->dismiss();
    hotkeyService_->polishLogoVisible = false;
    log.info("SelectionMonitor stopped: accessibility disabled");
  }
}

void SessionManager::publishAccessibility(bool trusted) {
  env_.mainQueue->async([weak = appState_, trusted] {
    if (auto appState = weak.lock()) appState->setHasAccessibilityPermission(trusted);
  });
}

// ---- Dictation traffic -------------------------------------------------------------------------

void SessionManager::handleTriggerEvent(TriggerEvent event) {
  const bool isStart = isStartEvent(event);
  if (isStart && sessionOutdated()) {
    // A model was installed or removed after the session was built (a download or a delete
    // does not rebuild it): the session is built again, and this press is served by it. The
    // new session is installed on the session queue ahead of the forwarded trigger.
    Logger::session().info("model folder changed since the session was built — rebuilding it");
    buildSession();
  }
  if (isStart && engineBlocker_) {
    // A recording that cannot produce text is not started: no microphone, no timer; the
    // overlay says so at once and the menu-bar window says what to do.
    if (engineBlocker_->reason == DictationBlocker::Reason::speechModelFailed) {
      refusePress(engineBlocker_->reason, "the speech model failed to load");
      // Tried again in the background (one load at a time), so a model that loads serves the
      // next press.
      if (enginePreload_ && !engineLoading_) {
        engineLoading_ = true;
        enginePreload_();
      }
    } else {
      refusePress(engineBlocker_->reason, "no speech engine can run");
    }
    return;
  }
  if (isStart) {
    if (!microphoneReady()) return;
    dictationUnderWay_ = true;
    // Until the model has loaded nothing is recorded: the overlay says it waits, and only
    // shows a recording once the load has succeeded.
    setDictationAwaitsModel(engineLoading_);
    env_.mainQueue->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->showOverlay();
    });
  } else {
    dictationUnderWay_ = false;
    setDictationAwaitsModel(false);
  }
  sessionQueue_->async([weak = weak_from_this(), event, isStart] {
    if (auto self = weak.lock()) self->forwardTriggerEvent(event, isStart);
  });
}

bool SessionManager::microphoneReady() {
  switch (env_.permissions->microphoneStatus()) {
    case AuthorizationStatus::authorized:
      env_.mainQueue->async([weak = appState_] {
        if (auto appState = weak.lock()) appState->setHasMicPermission(true);
      });
      if (microphoneMissing_) {
        microphoneMissing_ = false;
        publishBlocker();
      }
      return true;
    case AuthorizationStatus::notDetermined:
      // The user answers the system's question, then presses again.
      hotkeyService_->startRefused();
      env_.permissions->requestMicrophoneAccess([weak = weak_from_this()](bool granted) {
        if (auto self = weak.lock()) self->handleMicrophoneAccessResult(granted);
      });
      return false;
    default:
      env_.mainQueue->async([weak = appState_] {
        if (auto appState = weak.lock()) appState->setHasMicPermission(false);
      });
      microphoneMissing_ = true;
      publishBlocker();
      refusePress(DictationBlocker::Reason::noMicrophone, "no microphone");
      return false;
  }
}

void SessionManager::setDictationAwaitsModel(bool waiting) {
  if (auto appState = strongAppState()) appState->setDictationAwaitsModel(waiting);
}

void SessionManager::refusePress(DictationBlocker::Reason reason, const char* why) {
  Logger::session().error("dictation not started — {}", Public(why));
  hotkeyService_->startRefused();
  overlayPanel_->showRefused(reason);
}

void SessionManager::handleMicrophoneAccessResult(bool granted) {
  env_.mainQueue->async([weak = appState_, granted] {
    if (auto appState = weak.lock()) appState->setHasMicPermission(granted);
  });
  runOnMain([granted](SessionManager& self) {
    self.microphoneMissing_ = !granted;
    self.publishBlocker();
  });
}

void SessionManager::forwardTriggerEvent(TriggerEvent event, bool isStart) {
  if (!ffiSession_) return;
  ffiSession_->onTriggerEvent(event);
  dispatchPendingPolishes();
  if (isStart || !ffiSession_) return;
  if (ffiSession_->state() == SessionState::idle) {
    env_.mainQueue->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->dismissOverlaySoon();
    });
  }
}

void SessionManager::showOverlay() {
  // A new dictation has pasted nothing yet; the overlay must not show the last one's outcome.
  if (auto appState = strongAppState();
      appState && appState->sessionState() == SessionState::idle) {
    appState->setDictationOutcome(DictationOutcome::pending);
  }
  overlayPanel_->show([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->cancelDictation();
  });
}

void SessionManager::dismissOverlaySoon() { overlayPanel_->dismiss(kOverlayDismissDelay); }

void SessionManager::cancelDictation() {
  dictationUnderWay_ = false;
  setDictationAwaitsModel(false);
  sessionQueue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->ffiSession_) self->ffiSession_->cancelSession();
  });
  overlayPanel_->dismiss();
}

void SessionManager::handlePartialTranscript(const std::string& text) {
  if (!ffiSession_) return;
  ffiSession_->onPartialTranscript(text);
  dispatchPendingPolishes();
}

void SessionManager::handleSegmentTranscript(const std::string& text) {
  if (!ffiSession_) return;
  ffiSession_->onSegmentTranscript(text);
}

void SessionManager::handlePartialTick(const std::string& text) {
  Logger::session().debug("partial tick chars={} text={}", graphemeCount(text), Private(text));
  if (!ffiSession_) return;
  ffiSession_->onPartialTranscript(text);
  dispatchPendingPolishes();
}

// ---- Notices -----------------------------------------------------------------------------------

void SessionManager::runOnMain(std::function<void(SessionManager&)> action) {
  env_.mainQueue->async([weak = weak_from_this(), action = std::move(action)] {
    if (auto self = weak.lock()) action(*self);
  });
}

void SessionManager::raiseCoordinatorNotice(const std::string& message, NotificationLevel level) {
  auto appState = strongAppState();
  if (!appState) return;
  appState->setNotification(AppNotification{message, level});
  // The clear removes this notice only, never a newer one.
  env_.mainQueue->asyncAfter(kCoordinatorNoticeDuration,
                             [weak = appState_, serial = appState->notificationSerial()] {
                               if (auto state = weak.lock()) state->clearNotification(serial);
                             });
}

// ---- Selection and select-and-polish -----------------------------------------------------------

void SessionManager::handleSelectionAppeared() {
  lastCursorPoint_ = env_.screens->mouseLocation();
  env_.mainQueue->async([self = shared_from_this(), point = lastCursorPoint_] {
    self->polishLogoPanel_->show(point);
    self->hotkeyService_->polishLogoVisible = true;
  });
}

void SessionManager::handleSelectionCleared() {
  env_.mainQueue->async([self = shared_from_this()] {
    self->polishLogoPanel_->dismiss();
    self->hotkeyService_->polishLogoVisible = false;
  });
}

void SessionManager::handlePolishBadgeTapped() {
  polishLogoPanel_->dismiss();
  hotkeyService_->polishLogoVisible = false;
  selectAndPolishService_->run();
}

void SessionManager::showSelectAndPolishError(const std::string& message) {
  polishLogoPanel_->showError(message, lastCursorPoint_);
}

// ---- Polish worker -----------------------------------------------------------------------------

void SessionManager::dispatchPendingPolishes() {
  if (!ffiSession_) return;
  auto batch = ffiSession_->takePendingPolishes();
  if (batch.empty()) return;
  const std::string provider = providerSetting(*env_.defaults);
  const std::string model = modelSetting(*env_.defaults);
  const auto apiKey = env_.loadApiKey ? env_.loadApiKey(provider) : std::nullopt;
  if (!apiKey) return;
  const auto terms = manualTerms(*env_.defaults);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    PolishUnit unit{i,        batch[i].handle, batch[i].rawText,    *apiKey, terms,
                    provider, model,           installedGeneration_};
    polishQueue_->async([weak = weak_from_this(), unit = std::move(unit)] {
      if (auto self = weak.lock()) self->performPolish(unit);
    });
  }
}

void SessionManager::performPolish(const PolishUnit& unit) {
  // A unit outlives neither its session nor the key it was queued with: after a rebuild the
  // segment handles name segments of another session.
  if (unit.generation != sessionGeneration_.load()) return;
  if (unit.index > 0) {
    if (env_.polishPause) {
      env_.polishPause(kPolishSpacing);
    } else {
      std::this_thread::sleep_for(kPolishSpacing);
    }
    if (unit.generation != sessionGeneration_.load()) return;
  }
  const auto& log = Logger::session();
  const auto request = env_.core->build_polish_request(unit.rawText, unit.apiKey, unit.customTerms,
                                                       unit.provider, unit.model);
  const auto result = transportService_->send(request);
  std::optional<std::string> delivered;
  if (!result.ok()) {
    log.error("polish: transport error: {}",
              Public(std::get<TransportError>(result.value).message()));
    showPolishWarning(kPolishNetworkWarning);
  } else {
    const auto& response = std::get<HttpResponse>(result.value);
    if (response.status == 429) {
      log.error("polish: rate limited (429)");
      showPolishWarning(kPolishRateLimitedWarning);
    } else {
      delivered = env_.core->parse_polish_response(response, unit.provider);
      if (!delivered) showPolishWarning(kPolishFailedWarning);
    }
  }
  sessionQueue_->async([self = shared_from_this(), unit, delivered] {
    if (!self->ffiSession_ || self->installedGeneration_ != unit.generation) return;
    self->ffiSession_->deliverPolishResult(unit.handle, delivered);
  });
}

void SessionManager::showPolishWarning(const char* message) {
  if (rateLimitNotified_.exchange(true)) return;
  std::string text = message;
  env_.mainQueue->async([weak = appState_, mainQueue = env_.mainQueue, text] {
    auto appState = weak.lock();
    if (!appState) return;
    appState->setNotification(AppNotification{text, NotificationLevel::warning});
    appState->setPolishWarning(text);
    // The clear removes this notice only, never a newer one.
    mainQueue->asyncAfter(kCoordinatorNoticeDuration,
                          [weak, serial = appState->notificationSerial()] {
                            if (auto state = weak.lock()) state->clearNotification(serial);
                          });
  });
}

}  // namespace vqapp
