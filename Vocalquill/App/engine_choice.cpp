// Which engine a session uses and with which model, what the user is told when it cannot run,
// how its model's loads end, and what keeps a dictation from starting (the blocker the menu-bar
// window shows).

#include <system_error>

#include <fmt/format.h>

#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/Engines/speech_analyzer_service.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Services/hotkey_service.hpp"
#include "Vocalquill/Services/speech_service.hpp"
#include "Vocalquill/Settings/engine_models.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp {

namespace {

// The engine a stored "sttProvider" text names; an unknown text names the default engine.
SttProvider sttProviderChoice(std::string_view stored) {
  return sttProviderFromRaw(stored).value_or(
      *sttProviderFromRaw(settings::sttProvider.readerFallback));
}

}  // namespace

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
  // A capture that failed to start is a microphone that is not there (a press does not look
  // for it first when the last look found one): the user hears it as a refused press does.
  if (env_.audio) {
    const std::uint64_t failures = env_.audio->captureStartFailures();
    if (failures != seenCaptureStartFailures_) {
      seenCaptureStartFailures_ = failures;
      Logger::session().error("capture did not start: {}", Public(message));
      // The recording the press began has nothing to record: it ends without a trace, and the
      // key's release (or the next toggle) ends nothing more.
      cancelDictation();
      microphoneLost();
      return;
    }
  }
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
  const auto folder = env_.whisperModelFolder(settings::whisperModelFolderName(model));
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return std::nullopt;
  return folder;
}

std::optional<std::string> SessionManager::installedSherpaModel(SttProvider choice) const {
  // Each local engine has one model; whether the stored pick must name it depends on whether
  // the system recogniser could stand in for it.
  const auto model = settings::sherpaModelInUse(
      rawValue(choice), settings::read(*env_.defaults, settings::selectedSherpaModelID),
      speechService_->isAvailable());
  if (!model) return std::nullopt;
  const std::string selected(*model);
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

std::optional<std::filesystem::path> SessionManager::chosenModelFolder() const {
  const SttProvider choice =
      sttProviderChoice(settings::read(*env_.defaults, settings::sttProvider));
  switch (choice) {
    case SttProvider::localWhisper:
      if (!env_.whisperModelFolder) return std::nullopt;
      return env_.whisperModelFolder(
          settings::whisperModelFolderName(settings::read(*env_.defaults, settings::whisperModel)));
    case SttProvider::qwen3ASR:
    case SttProvider::funASR: {
      const auto model = settings::sherpaModelInUse(
          rawValue(choice), settings::read(*env_.defaults, settings::selectedSherpaModelID),
          speechService_->isAvailable());
      if (!model || !env_.sherpaInstallDirectory) return std::nullopt;
      return env_.sherpaInstallDirectory(std::string(*model));
    }
    default:
      return std::nullopt;
  }
}

void SessionManager::watchModelFolder() {
  if (!env_.folderWatch) return;
  const auto model = chosenModelFolder();
  const std::filesystem::path folder = model ? model->parent_path() : std::filesystem::path();
  if (folder == watchedModelFolder_) return;
  watchedModelFolder_ = folder;
  modelFolderWatch_.reset();
  if (folder.empty()) return;
  modelFolderWatch_ = env_.folderWatch->watch(folder, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->modelFolderChanged();
  });
}

void SessionManager::modelFolderChanged() {
  // A dictation keeps the session it started with; the next press looks again. Between a
  // teardown and the start that follows it, the start builds anyway.
  if (dictationUnderWay_ || !sessionStarted_ || !sessionOutdated()) return;
  Logger::session().info("model folder changed since the session was built — rebuilding it");
  buildSession();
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

void SessionManager::publishBlocker() {
  auto appState = strongAppState();
  if (!appState) return;
  // A key that is not heard comes first: nothing else can be tried before it is. Only a model
  // that failed to load goes before it, since the General tab marks the model failed from here.
  std::optional<DictationBlocker> blocker;
  const bool modelFailed =
      engineBlocker_ && engineBlocker_->reason == DictationBlocker::Reason::speechModelFailed;
  if (const auto& keyFailure = hotkeyService_->failure(); keyFailure && !modelFailed) {
    blocker = DictationBlocker{
        DictationBlocker::Reason::noKeyListener, keyListenerNotice(*keyFailure), {}, {}};
  } else {
    blocker = engineBlocker_;
  }
  if (!blocker && microphoneMissing_) {
    blocker = DictationBlocker{
        DictationBlocker::Reason::noMicrophone,
        env_.permissions->microphoneIsAPermission() ? kMicrophoneNotice : kNoMicrophoneNotice,
        {},
        {}};
  }
  appState->setDictationBlocker(std::move(blocker));
}

std::string SessionManager::keyListenerNotice(const EventTapFailure& failure) {
  return fmt::format("The key listener could not start: {}. {}.", failure.reason, failure.remedy);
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

}  // namespace vqapp
