/*
 * Builds a SessionManager whose surroundings a test scripts beforehand and inspects afterwards.
 * make() hands env to the manager, which gets its sessions from ScriptedCore; those sessions
 * report each state change back through the ui in their arguments. A test sends a key, lets the
 * queued work run with drain() or advance(), then reads what the doubles recorded or asks
 * overlayShows(). The fixture shares the doubles with the manager, so a value changed later, such
 * as an entry in keys or polishUrl, counts from the next call that reads it.
 */
#pragma once

// A coordinator over doubles: every queue is a ManualQueue driven by the test thread, the core is
// a scripted session that reports its state changes through the real UiCallbackBridge.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/Platform/Common/clip_audio_system.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_clipboard.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/scripted_accessibility.hpp"
#include "Vocalquill/Platform/Testing/scripted_active_window.hpp"
#include "Vocalquill/Platform/Testing/scripted_event_tap.hpp"
#include "Vocalquill/Platform/Testing/scripted_permissions.hpp"
#include "Vocalquill/Platform/Testing/scripted_speech.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Services/speech_service.hpp"
#include "tests/Vocalquill/Views/fake_panel_windows.hpp"

namespace vqapp::testing {

// A session that follows the trigger events like the core's (Idle <-> Streaming) and records
// every call.
class ScriptedSession final : public FfiSessionProtocol {
 public:
  explicit ScriptedSession(SessionCore::SessionArguments args) : args(std::move(args)) {}

  // Reports idle even when the session was idle already, and unlike a stop it never commits
  // textAtStop.
  void cancelSession() override {
    calls.push_back("cancel");
    setState(SessionState::idle);
  }
  // Kept apart from calls, so a test can't read from calls whether a result came before or after a
  // trigger. An empty optional is recorded too, distinct from an empty string.
  void deliverPolishResult(SegmentHandle handle,
                           const std::optional<std::string>& polished) override {
    delivered.emplace_back(handle.id, polished);
  }
  void onPartialTranscript(const std::string& partial) override {
    calls.push_back("partial:" + partial);
  }
  void onSegmentTranscript(const std::string& text) override { calls.push_back("segment:" + text); }
  void onTriggerEvent(TriggerEvent event) override {
    // The event is recorded as its enumerator's number, and before the state is looked at, so
    // ignored events show up as well. Reordering TriggerEvent changes the strings tests compare
    // with.
    calls.push_back("trigger:" + std::to_string(static_cast<int>(event)));
    // Whatever is not one of the two starts counts as a stop. A second start while streaming, or a
    // stop while idle, changes no state and reports nothing: start, start, stop gives two reports,
    // streaming and then idle.
    const bool start = event == TriggerEvent::holdStart || event == TriggerEvent::toggleStart;
    if (start && state_ == SessionState::idle) {
      setState(SessionState::streaming);
    } else if (!start && state_ == SessionState::streaming) {
      // The core commits the dictation's text before it says the dictation ended.
      if (!textAtStop.empty()) args.injector->commit_all_via_clipboard(textAtStop);
      setState(SessionState::idle);
    }
  }
  SessionState state() override { return state_; }
  // Hands over what the test put in pending and leaves it empty, so each entry is taken once.
  // drains also counts the calls that found nothing.
  std::vector<PendingPolish> takePendingPolishes() override {
    ++drains;
    return std::exchange(pending, {});
  }

  // The state is stored before it is reported, so a callback that asks state() at once gets the
  // new value.
  void setState(SessionState s) {
    state_ = s;
    args.ui->on_state_change(s);
  }

  SessionCore::SessionArguments args;
  // What a stop commits; nothing when empty.
  std::string textAtStop;
  std::vector<std::string> calls;
  std::vector<PendingPolish> pending;
  std::vector<std::pair<std::uint64_t, std::optional<std::string>>> delivered;
  int drains = 0;

 private:
  SessionState state_ = SessionState::idle;
};

// The core's functions: dictionary terms from the test, scripted sessions, polish requests whose
// URL and body come from the raw text (see PolishServer in the polish tests).
class ScriptedCore final : public SessionCore {
 public:
  // The path is only noted, never opened, which is why the fixture can give one that does not
  // exist.
  std::vector<std::string> load_dictionary_terms(const std::string& path) override {
    dictPaths.push_back(path);
    return scannedTerms;
  }
  // The core keeps every session it made, so a test can still examine one after the manager let it
  // go.
  std::shared_ptr<FfiSessionProtocol> make_session(SessionArguments arguments) override {
    auto session = std::make_shared<ScriptedSession>(std::move(arguments));
    sessions.push_back(session);
    return session;
  }
  HttpRequest build_polish_request(const std::string& rawText, const std::string& apiKey,
                                   const std::vector<std::string>& customTerms,
                                   const std::string& provider, const std::string& model) override {
    // Guards built for requests made off the test thread; a test reading built while such work may
    // still run has to take the same mutex.
    std::lock_guard lock(mutex);
    built.push_back({rawText, apiKey, customTerms, provider, model});
    HttpRequest request;
    request.url = polishUrl;
    request.method = "POST";
    request.body.assign(rawText.begin(), rawText.end());
    return request;
  }
  // Leaves no entry in built; only the raw text reaches the request, the other arguments are
  // dropped.
  HttpRequest build_select_polish_request(const std::string& rawText, const std::string&,
                                          const std::string&, const std::vector<std::string>&,
                                          const std::string&, const std::string&) override {
    HttpRequest request;
    request.url = polishUrl;
    request.method = "POST";
    request.body.assign(rawText.begin(), rawText.end());
    return request;
  }
  std::optional<std::string> parse_polish_response(const HttpResponse& response,
                                                   const std::string&) override {
    // A status other than 200 gives no result, whereas a 200 with an empty body gives an empty
    // string.
    if (response.status != 200) return std::nullopt;
    return std::string(response.body.begin(), response.body.end());
  }

  struct Built {
    std::string rawText, apiKey;
    std::vector<std::string> terms;
    std::string provider, model;
  };
  std::vector<std::string> scannedTerms;
  std::vector<std::string> dictPaths;
  std::vector<std::shared_ptr<ScriptedSession>> sessions;
  std::mutex mutex;
  std::vector<Built> built;
  std::string polishUrl = "http://127.0.0.1:1/closed";
};

// The callbacks in env capture this, so the fixture must stay where it was constructed and outlive
// every call to them.
struct CoordinatorFixture {
  CoordinatorFixture() {
    previousSink = setLogSink(logSink);
    env.mainQueue = mainQueue;
    env.sessionQueue = sessionQueue;
    env.polishQueue = polishQueue;
    env.pasteQueue = pasteQueue;
    env.defaults = defaults;
    // Looks the key up at each call. A provider absent from keys has no key, while one stored as
    // an empty string returns that string.
    env.loadApiKey = [this](const std::string& provider) -> std::optional<std::string> {
      auto it = keys.find(provider);
      if (it == keys.end()) return std::nullopt;
      return it->second;
    };
    env.permissions = permissions;
    env.accessibility = accessibility;
    env.eventTap = eventTap;
    env.clipboard = clipboard;
    env.activeWindow = activeWindow;
    env.http = nullptr;
    env.speech = speech;
    env.audio = audio;
    env.screens = screens;
    // The caller owns the window and the fixture only watches it through a plain pointer, which is
    // good for as long as the caller keeps the window. A further call makes the pointer follow the
    // newer one.
    env.overlayWindow = [this](DictationOverlayContent&) -> std::unique_ptr<OverlayWindow> {
      auto window = std::make_unique<FakeOverlayWindow>();
      overlayWindow = window.get();
      return window;
    };
    env.badgeWindow = [this]() -> std::unique_ptr<BadgeWindow> {
      auto window = std::make_unique<FakeBadgeWindow>();
      badgeWindow = window.get();
      return window;
    };
    env.core = core;
    env.dictionaryPath = [] { return std::filesystem::path("/nonexistent/dict.json"); };
    // Notes the pause instead of sleeping, so a test checks the lengths without waiting for them.
    env.polishPause = [this](Duration d) { pauses.push_back(d); };
  }
  // Runs before the members are destroyed, so anything logged while the manager is torn down goes
  // to the previous sink, not to logSink.
  ~CoordinatorFixture() { setLogSink(previousSink); }

  std::shared_ptr<SessionManager> make() {
    appState = std::make_shared<AppState>();
    manager = SessionManager::create(appState, env);
    return manager;
  }

  // Runs every queue until nothing is due on any of them.
  void drain() {
    // The bound ends the loop when tasks keep posting new ones; it then returns quietly with work
    // still due.
    for (int round = 0; round < 100; ++round) {
      // C++ does not fix the order in which the four calls run. Work posted to a queue that
      // already had its turn is picked up in the next round, and only a round that ran nothing
      // ends the loop.
      int ran = mainQueue->runPending() + sessionQueue->runPending() +
                polishQueue->runPending() + pasteQueue->runPending();
      if (ran == 0) return;
    }
  }
  void advance(Duration by) {
    // The queues share one virtual timeline: step all of them together.
    const auto step = std::chrono::milliseconds(50);
    // Time moves in whole steps, so 120 ms advances the queues by 150 ms, and zero does nothing,
    // not even a drain. Tasks on different queues due within the same step need not run in order
    // of their due times.
    for (Duration done{}; done < by; done += step) {
      mainQueue->advance(step);
      sessionQueue->advance(step);
      polishQueue->advance(step);
      pasteQueue->advance(step);
      drain();
    }
  }
  // The newest session; at least one must have been made.
  ScriptedSession& session() { return *core->sessions.back(); }
  // What a local engine's factory returns here: the fall-back engine on the scripted recogniser,
  // standing in for a model that tests do not load.
  std::optional<DeliveringEngine> standInEngine() const {
    DeliveringEngine engine;
    engine.stt = std::make_shared<SpeechService>(speech, audio);
    engine.setDelivery = [](auto, auto) {};
    return engine;
  }
  // A local engine whose model loads are reported by the test: `loads` counts the loads asked
  // for, `reportLoad` ends the last one.
  struct LoadingEngine {
    int loads = 0;
    std::function<void(const std::optional<std::string>&)> reportLoad;
  };
  // The engine's callbacks hold state by reference, so it must outlive the engine. reportLoad
  // stays empty, and must not be called, until setOnLoadResult has been given a callback.
  std::optional<DeliveringEngine> loadingEngine(LoadingEngine& state,
                                                std::string name = "Test Model (int8)") const {
    auto engine = standInEngine();
    engine->preload = [&state] { ++state.loads; };
    engine->setOnLoadResult = [&state](auto report) { state.reportLoad = std::move(report); };
    engine->modelName = std::move(name);
    return engine;
  }
  // What the overlay shows now: "refused:<reason>", "waiting" (for the model), "recording",
  // "shown" (anything else) or "hidden".
  std::string overlayShows() {
    // Checked before manager is touched, so this also works while no overlay window was ever made.
    // Only an alpha of exactly zero hides; a half-faded window still counts as shown.
    if (overlayWindow == nullptr || !overlayWindow->visible || overlayWindow->alpha == 0) {
      return "hidden";
    }
    auto* content = manager->overlayPanel().content();
    if (content == nullptr) return "shown";
    // A refusal wins over any indicator. The reason is its enumerator's number, so the one with
    // value 2 reads "refused:2".
    if (content->refusal()) {
      return "refused:" + std::to_string(static_cast<int>(*content->refusal()));
    }
    using I = DictationOverlayContent::Indicator;
    // Progress counts as waiting only while appState says the model is awaited; otherwise it falls
    // through to "shown".
    if (content->indicator() == I::progress && appState->dictationAwaitsModel()) {
      return content->showsElapsed() ? "waiting with a time" : "waiting";
    }
    if (content->indicator() == I::recordingDot) return "recording";
    return "shown";
  }
  // Press and release send the same key code and differ only in the flags: the command mask while
  // down, none once up.
  void pressRightCommand() { eventTap->send(kRightCommandKeyCode, kCommandFlagMask); }
  void releaseRightCommand() { eventTap->send(kRightCommandKeyCode, 0); }

  std::shared_ptr<MemoryLogSink> logSink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previousSink;
  std::shared_ptr<ManualQueue> mainQueue = std::make_shared<ManualQueue>();
  std::shared_ptr<ManualQueue> sessionQueue = std::make_shared<ManualQueue>();
  std::shared_ptr<ManualQueue> polishQueue = std::make_shared<ManualQueue>();
  std::shared_ptr<ManualQueue> pasteQueue = std::make_shared<ManualQueue>();
  std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
  std::map<std::string, std::string> keys;
  std::shared_ptr<ScriptedPermissions> permissions = std::make_shared<ScriptedPermissions>();
  std::shared_ptr<ScriptedAccessibility> accessibility = std::make_shared<ScriptedAccessibility>();
  std::shared_ptr<ScriptedEventTap> eventTap = std::make_shared<ScriptedEventTap>();
  std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
  std::shared_ptr<ScriptedActiveWindow> activeWindow = std::make_shared<ScriptedActiveWindow>();
  std::shared_ptr<ScriptedSpeechFramework> speech = std::make_shared<ScriptedSpeechFramework>();
  std::shared_ptr<ClipAudioSystem> audio =
      std::make_shared<ClipAudioSystem>(AudioBuffer{}, ClipAudioSystem::Delivery::manual);
  std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
  std::shared_ptr<ScriptedCore> core = std::make_shared<ScriptedCore>();
  FakeOverlayWindow* overlayWindow = nullptr;
  FakeBadgeWindow* badgeWindow = nullptr;
  std::vector<Duration> pauses;
  SessionManagerEnvironment env;
  std::shared_ptr<AppState> appState;
  // Declared last and so released first, while the queues, the core and the other doubles still
  // exist.
  std::shared_ptr<SessionManager> manager;
};

}  // namespace vqapp::testing
