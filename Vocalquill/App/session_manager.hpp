#pragma once

// The coordinator: owns every service, builds the core's dictation session from the settings,
// picks the speech engine, routes the hotkey's triggers, the engines' transcripts, the core's
// notices and the polish traffic, and rebuilds everything when a setting that matters changes.
//
// Threads: start, the trigger handler, the notices and every AppState write run on the main
// queue; every call into the session runs on the session queue, which alone touches
// `ffiSession_`; polish exchanges run on the polish queue. The main queue never waits for the
// session queue (the session's paste waits for the main queue). Must be owned by a shared_ptr:
// every closure it installs holds it weakly.
//
// Its definitions are split by job: session_manager.cpp (construction, following the desktop's
// activation and accessibility switch), session_building.cpp (building, wiring, teardown and
// restart), engine_choice.cpp (the engine and its model, load results, the dictation blocker),
// dictation_traffic.cpp (triggers, microphone, overlay, transcripts, coordinator notices) and
// polish_worker.cpp (the selection badge, select-and-polish, pending polishes).

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/App/stt_provider.hpp"
#include "Vocalquill/Binding/Objects.hpp"
#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/accessibility.hpp"
#include "Vocalquill/Platform/active_window.hpp"
#include "Vocalquill/Platform/audio.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/event_tap.hpp"
#include "Vocalquill/Platform/folder_watch.hpp"
#include "Vocalquill/Platform/http.hpp"
#include "Vocalquill/Platform/permissions.hpp"
#include "Vocalquill/Platform/speech.hpp"
#include "Vocalquill/Services/select_and_polish_service.hpp"
#include "Vocalquill/Views/dictation_overlay_panel.hpp"
#include "Vocalquill/Views/polish_logo_panel.hpp"
#include "Vocalquill/Views/screen_geometry.hpp"

namespace vqapp {

class AccessibilityReachLog;
class HotkeyService;
class SelectionMonitorService;
class SpeechService;
class TextInjectionService;
class HttpTransportService;
class UnpastedDictationNotifier;

// The core's functions the coordinator calls. The application's instance goes through the
// binding; tests may put a session of their own in.
class SessionCore : public SelectPolishCore {
 public:
  struct SessionArguments {
    std::shared_ptr<FfiSttCallback> stt;
    std::shared_ptr<FfiTextInjectorCallback> injector;
    std::shared_ptr<FfiLlmTransport> transport;
    std::shared_ptr<FfiUiCallback> ui;
    std::optional<std::string> apiKey;
    bool polishEnabled = false;
    std::vector<std::string> customTerms;
    std::string provider;
    std::string model;
  };

  virtual std::vector<std::string> load_dictionary_terms(const std::string& dictPath) = 0;
  virtual std::shared_ptr<FfiSessionProtocol> make_session(SessionArguments arguments) = 0;
  virtual HttpRequest build_polish_request(const std::string& rawText, const std::string& apiKey,
                                           const std::vector<std::string>& customTerms,
                                           const std::string& provider,
                                           const std::string& model) = 0;
};

// The core through the binding (libvocalquill_ffi.so).
std::shared_ptr<SessionCore> makeBindingSessionCore();

// A speech engine that reports transcripts through two closures, as the local engines do.
struct DeliveringEngine {
  std::shared_ptr<FfiSttCallback> stt;
  // Installs the partial and segment delivery closures.
  std::function<void(std::function<void(const std::string&)> partial,
                     std::function<void(const std::string&)> segment)>
      setDelivery;
  // Loads the model in the background when it is not loaded yet; may be empty.
  std::function<void()> preload;
  // Installs the closure that hears of the engine's failures; may be empty.
  std::function<void(std::function<void(const std::string&)> error)> setOnError;
  // Installs the closure that hears how each load of the model ended: nothing once it loaded,
  // else why it did not. May be empty (the engine then reports load failures as errors).
  std::function<void(std::function<void(const std::optional<std::string>& failure)>)>
      setOnLoadResult;
  // The model as the user knows it ("Fun-ASR Nano-2512 (int8)"); the model's id when empty.
  std::string modelName;
};

// The coordinator's surroundings: the platform layers it and its services run on.
struct SessionManagerEnvironment {
  std::shared_ptr<Queue> mainQueue;
  // Made by the coordinator ("com.vocalquill.session", "com.vocalquill.polish",
  // "com.vocalquill.paste") when empty. The dictation's pastes run on the paste queue, one at a
  // time, so that a paste that waits (for the user's clipboard, for a target that never reads)
  // never holds up the session: the next press records at once.
  std::shared_ptr<Queue> sessionQueue;
  std::shared_ptr<Queue> polishQueue;
  std::shared_ptr<Queue> pasteQueue;
  std::shared_ptr<Defaults> defaults;
  // The key stored for a provider id under "api-key".
  std::function<std::optional<std::string>(const std::string& provider)> loadApiKey;
  std::shared_ptr<Permissions> permissions;
  std::shared_ptr<Accessibility> accessibility;
  std::shared_ptr<EventTap> eventTap;
  // The selections pastes and copies go through, and the window they go to.
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<ActiveWindow> activeWindow;
  std::shared_ptr<Http> http;
  std::shared_ptr<SpeechFramework> speech;
  std::shared_ptr<AudioSystem> audio;
  std::shared_ptr<Screens> screens;
  DictationOverlayPanel::WindowFactory overlayWindow;
  PolishLogoPanel::WindowFactory badgeWindow;
  std::shared_ptr<SessionCore> core;
  // The path of the dictionary file; dictionaryFilePath() when empty.
  std::function<std::filesystem::path()> dictionaryPath;
  // The pause between the polish requests of one batch; a thread sleep when empty.
  std::function<void(Duration)> polishPause;
  // Builders of the local engines, given a model folder that exists. Empty: the engine is not
  // available and the choice falls back to the system recogniser.
  std::function<std::optional<DeliveringEngine>(const std::filesystem::path& modelFolder)>
      makeLocalWhisperService;
  std::function<std::optional<DeliveringEngine>(const std::string& modelId,
                                                const std::vector<std::string>& customTerms)>
      makeSherpaONNXService;
  // Where the engines keep their models; the application folder's defaults when empty.
  std::function<std::filesystem::path(const std::string& whisperModel)> whisperModelFolder;
  std::function<std::filesystem::path(const std::string& sherpaModelId)> sherpaInstallDirectory;
  // Hears of the chosen model's folder coming and going; may be empty (then only the next press
  // looks at it).
  std::shared_ptr<FolderWatch> folderWatch;
  // Registers a block run on the main queue each time the application becomes active; may be
  // empty when the desktop reports no activation.
  std::function<void(std::function<void()>)> observeDidBecomeActive;
  // The analyzer engine's wait for its final results; the engine's own when empty.
  std::function<bool(Semaphore&, Duration)> analyzerTimedWait;
};

class SessionManager : public std::enable_shared_from_this<SessionManager> {
 public:
  // Builds the services; nothing starts until start(). Call registerDidBecomeActiveObserver,
  // registerAccessibilityObserver and watchUnpastedDictations once the object is owned by a
  // shared_ptr (create() does all of it).
  SessionManager(std::shared_ptr<AppState> appState, SessionManagerEnvironment environment);
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  static std::shared_ptr<SessionManager> create(std::shared_ptr<AppState> appState,
                                                SessionManagerEnvironment environment);

  // Main queue.
  void start();
  // Any thread: teardown on the session queue, then start on the main queue. A restart asked for
  // while another has not started yet is the same one.
  void restart();
  void apiKeyDidChange() { restart(); }
  void settingsDidChange() { restart(); }
  // The application became active: try the key listener again if it is not running, look for a
  // microphone again if there was none, and start or stop the selection monitor to match the
  // desktop's accessibility switch.
  void applicationDidBecomeActive();
  void registerDidBecomeActiveObserver();
  // Follows the desktop's accessibility switch from then on.
  void registerAccessibilityObserver();
  // Raises the notice of a dictation whose text did not reach the focused application, as it
  // ends.
  void watchUnpastedDictations();

  // Main queue: the hotkey's events.
  void handleTriggerEvent(TriggerEvent event);
  // Main queue: the overlay's cancel action.
  void cancelDictation();
  // Main queue: a click on the badge, or a right-Command press while it shows.
  void handlePolishBadgeTapped();

  // Session queue: the engines' transcripts (the delivery closures post them here).
  void handlePartialTranscript(const std::string& text);
  void handleSegmentTranscript(const std::string& text);
  void handlePartialTick(const std::string& text);
  // Session queue: drains the session's pending polishes onto the polish queue.
  void dispatchPendingPolishes();

  // Notice texts.
  static constexpr const char* kLocalWhisperMissingNotice =
      "LocalWhisper model not downloaded. Open Settings → STT Engine to download it. Falling back "
      "to system recognizer.";
  static constexpr const char* kSherpaMissingNotice =
      "Local ASR model not installed. Open Settings → STT Engine to download. Falling back to "
      "system recognizer.";
  // Where the system recogniser cannot run either, a notice promises no fall-back.
  static constexpr const char* kLocalWhisperMissingNoFallbackNotice =
      "LocalWhisper model not downloaded. Open Settings → STT Engine to download it.";
  static constexpr const char* kSherpaMissingNoFallbackNotice =
      "Local ASR model not installed. Open Settings → STT Engine to download.";
  static constexpr const char* kSystemRecognizerUnavailableNotice =
      "System speech recognizer not available. Open Settings → STT Engine to choose a local "
      "model.";
  static constexpr const char* kMicrophoneNotice =
      "Microphone permission required. Open System Settings → Privacy & Security → Microphone "
      "to enable.";
  // Where the microphone is no permission (Linux), not being able to use it means there is no
  // input device to open.
  static constexpr const char* kNoMicrophoneNotice =
      "No microphone found: no audio input device could be opened. Connect a microphone, or "
      "choose an input device in your desktop's sound settings.";
  // "The key listener could not start: <reason>. <remedy>."
  static std::string keyListenerNotice(const EventTapFailure& failure);
  // "<model> failed to load: <reason>. Delete it ..."
  static std::string modelFailedNotice(const std::string& model, const std::string& reason);
  static constexpr const char* kPolishNetworkWarning = "AI Polish network error — raw text kept.";
  static constexpr const char* kPolishRateLimitedWarning =
      "AI Polish rate limited — raw text kept. Try again shortly.";
  static constexpr const char* kPolishFailedWarning = "AI Polish failed — raw text kept.";

  static constexpr Duration kCoordinatorNoticeDuration = std::chrono::seconds(5);
  static constexpr Duration kOverlayDismissDelay = std::chrono::milliseconds(1500);
  // After a dictation whose text did not reach the application, the overlay says how to paste it
  // by hand: long enough to be read.
  static constexpr Duration kUnpastedOverlayDelay = std::chrono::seconds(4);
  static constexpr Duration kPolishSpacing = std::chrono::seconds(6);

  // For inspection.
  bool hotkeyTapActive() const { return hotkeyTapActive_; }
  Queue& sessionQueue() { return *sessionQueue_; }
  Queue& polishQueue() { return *polishQueue_; }
  Queue& pasteQueue() { return *pasteQueue_; }
  DictationOverlayPanel& overlayPanel() { return *overlayPanel_; }
  PolishLogoPanel& polishLogoPanel() { return *polishLogoPanel_; }
  HotkeyService& hotkeyService() { return *hotkeyService_; }
  SelectionMonitorService& selectionMonitor() { return *selectionMonitor_; }
  // The engine the last start chose, as the session holds it.
  const std::shared_ptr<FfiSttCallback>& currentEngine() const { return currentEngine_; }
  // Main queue: why no dictation can start with the engine the last start chose, or nothing
  // when it can run (the microphone aside).
  const std::optional<DictationBlocker>& engineBlocker() const { return engineBlocker_; }

 private:
  struct PolishUnit;

  // ---- Following the desktop (session_manager.cpp) ----
  void retryHotkeyTapIfNeeded();
  void accessibilityDidChange();
  void syncSelectionMonitor(bool trusted);
  void publishAccessibility(bool trusted);

  // ---- Building and rebuilding (session_building.cpp) ----
  // Start's two halves: the engine and the session from the settings (true when an API key was
  // found), then the hotkey, badge and selection wiring.
  bool buildSession();
  void wireServices(bool hasKey);
  void installSession(std::shared_ptr<FfiSessionProtocol> session);
  void publishPermissionState(bool hasApiKey, bool micAuthorized);
  void teardown();

  // ---- The engine and its model (engine_choice.cpp) ----
  std::shared_ptr<FfiSttCallback> chooseEngine(const std::vector<std::string>& mergedTerms);
  std::function<void(const std::string&)> deliveryClosure(
      void (SessionManager::*handler)(const std::string&));
  std::function<void(const std::string&)> engineErrorClosure();
  void showEngineError(const std::string& message);
  std::optional<std::filesystem::path> installedLocalWhisperFolder() const;
  std::optional<std::string> installedSherpaModel(SttProvider choice) const;
  std::optional<DeliveringEngine> makeLocalWhisperEngine();
  std::optional<DeliveringEngine> makeSherpaEngine(SttProvider choice,
                                                   const std::vector<std::string>& terms);
  // The model folder changed since the session was built: the chosen model arrived, or the one
  // the session uses has gone.
  bool sessionOutdated() const;
  // The stored choice is a local engine whose model is installed now.
  bool chosenModelInstalled() const;
  // Where the chosen local engine's model is (or would be) installed; none for other engines.
  std::optional<std::filesystem::path> chosenModelFolder() const;
  // Follows the folder that holds the chosen engine's model from this build on.
  void watchModelFolder();
  // The model folders changed: a session whose model came or went is built again at once, so
  // the status says so without waiting for a press; never under a dictation.
  void modelFolderChanged();
  // The blocker the menu-bar window shows: a model that failed to load, else the key listener's,
  // else the engine's, else the microphone's.
  void publishBlocker();
  // The model load of the engine built as `generation` ended.
  void engineLoadEnded(std::uint64_t generation, const std::optional<std::string>& failure);

  // ---- Dictation traffic and notices (dictation_traffic.cpp) ----
  // The microphone, for a press: true when it may be used; otherwise the press was answered.
  // Where a microphone is a device, a press after a look that found one does not look again:
  // the recording's start does (a capture that fails to start ends in microphoneLost); after a
  // look that found none, each press looks again (AudioSystem::canCaptureForRecording).
  bool microphoneReady();
  // No microphone (a press's look found none, or the capture did not start): the flag, the
  // blocker and the overlay say so, and the key goes back to idle.
  void microphoneLost();
  // The microphone can be used (again): the flag and the blocker follow.
  void microphoneFound();
  void setDictationAwaitsModel(bool waiting);
  // A press that cannot record: the overlay says why, the key goes back to idle.
  void refusePress(DictationBlocker::Reason reason, const char* why);
  void handleMicrophoneAccessResult(bool granted);
  void forwardTriggerEvent(TriggerEvent event, bool isStart);
  void showOverlay();
  // Main queue: the overlay goes, once it said what became of the text (not while a new
  // dictation uses it).
  void dismissOverlaySoon();
  // Any thread: dismissOverlaySoon once the pastes queued so far have reported.
  void dismissOverlayAfterPastes();
  void runOnMain(std::function<void(SessionManager&)> action);
  void raiseCoordinatorNotice(const std::string& message, NotificationLevel level);
  // A notice of what is left for the user to do after a paste: it stays until the next
  // dictation or select-and-polish starts (AppState::setLastingNotification).
  void raiseLastingNotice(const std::string& message);

  // ---- Polishing (polish_worker.cpp) ----
  void handleSelectionAppeared();
  void handleSelectionCleared();
  void showSelectAndPolishError(const std::string& message);
  void showSelectAndPolishPasteTrouble(const PasteResult& result, SelectionDrift drift);
  void performPolish(const PolishUnit& unit);
  void showPolishWarning(const char* message);

  std::shared_ptr<AppState> strongAppState() const { return appState_.lock(); }

  SessionManagerEnvironment env_;
  // Session queue only.
  std::shared_ptr<FfiSessionProtocol> ffiSession_;
  // Counts the sessions installed; a polish unit belongs to the session current when it was
  // queued. Written on the session queue, read on the polish queue.
  std::atomic<std::uint64_t> sessionGeneration_{0};
  std::uint64_t installedGeneration_ = 0;  // session queue only
  std::shared_ptr<Queue> sessionQueue_;
  std::shared_ptr<Queue> pasteQueue_;
  std::shared_ptr<Queue> polishQueue_;
  std::shared_ptr<SpeechService> speechService_;
  std::shared_ptr<ClipboardPaster> paster_;
  std::shared_ptr<TextInjectionService> injectionService_;
  std::shared_ptr<HttpTransportService> transportService_;
  std::shared_ptr<HotkeyService> hotkeyService_;
  std::shared_ptr<SelectionMonitorService> selectionMonitor_;
  std::shared_ptr<PolishLogoPanel> polishLogoPanel_;
  std::shared_ptr<SelectAndPolishService> selectAndPolishService_;
  std::shared_ptr<AccessibilityReachLog> reachLog_;
  ScreenPoint lastCursorPoint_;
  std::shared_ptr<FfiSttCallback> speechAnalyzerServiceStorage_;
  std::weak_ptr<AppState> appState_;
  std::unique_ptr<DictationOverlayPanel> overlayPanel_;
  std::unique_ptr<UnpastedDictationNotifier> unpastedNotifier_;
  std::atomic<bool> rateLimitNotified_{false};
  bool sherpaMissingNotified_ = false;
  bool localWhisperMissingNotified_ = false;
  bool hotkeyTapActive_ = false;
  // Between a start and the next teardown: the selection monitor belongs to a built session.
  bool sessionStarted_ = false;
  bool didBecomeActiveObserverRegistered_ = false;
  Subscription accessibilitySubscription_;
  std::shared_ptr<FfiSttCallback> currentEngine_;
  std::shared_ptr<FfiTextInjectorCallback> sessionInjector_;
  // Main queue: what the engine chosen by the last build needs and has.
  std::optional<DictationBlocker> engineBlocker_;
  std::optional<std::filesystem::path> engineModelFolder_;  // a local engine's model
  std::string engineModelId_;
  std::string engineModelName_;
  std::function<void()> enginePreload_;  // loads the model again
  bool engineLoading_ = false;           // a load of it has not reported yet
  std::uint64_t engineGeneration_ = 0;
  std::filesystem::path watchedModelFolder_;
  Subscription modelFolderWatch_;
  // Main queue: the microphone could not be used at the last look.
  bool microphoneMissing_ = false;
  // The audio system's count of failed capture starts, as far as the notices have seen it.
  std::uint64_t seenCaptureStartFailures_ = 0;
  // Main queue: a start was forwarded and its stop not yet.
  bool dictationUnderWay_ = false;
  // A restart was asked for and its start has not begun.
  std::atomic<bool> restartPending_{false};
};

// The path of the dictionary file, its folder created when missing.
std::string dictionaryFilePathText();

}  // namespace vqapp
