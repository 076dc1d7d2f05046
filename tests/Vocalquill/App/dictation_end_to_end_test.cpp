// One dictation on the main road, with the real core behind the interface: the hotkey on a
// scripted event tap, the coordinator on its real session and polish threads, the fall-back
// engine on a scripted recogniser fed from a WAV clip, the session in libvocalquill_ffi.so
// through the binding, and the paste through the real TextInjectionService and its paster into a
// clipboard in memory whose target reads the text at the keystroke.
// The main queue runs on a virtual clock on the test thread. Then the roads where no text comes:
// no engine that can run (Linux's own speech layer), an engine that fails, nothing heard.

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/Binding/Async.hpp"
#include "Vocalquill/Platform/Common/clip_audio_system.hpp"
#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Testing/memory_clipboard.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/scripted_accessibility.hpp"
#include "Vocalquill/Platform/Testing/scripted_active_window.hpp"
#include "Vocalquill/Platform/Testing/scripted_event_tap.hpp"
#include "Vocalquill/Platform/Testing/scripted_permissions.hpp"
#include "Vocalquill/Platform/Testing/scripted_speech.hpp"
#include "Vocalquill/Platform/Testing/virtual_main_queue.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "tests/Vocalquill/App/forwarding_session_core.hpp"
#include "tests/Vocalquill/Views/fake_panel_windows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wav_writer.hpp"

namespace vqapp::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFirst = "今天天氣很好。";
constexpr const char* kWhole = "今天天氣很好。我們去散步吧";
constexpr const char* kCompleteNotice = "Dictation complete (polish disabled).";
constexpr const char* kNothingHeard = "Nothing heard";
constexpr const char* kUserClipboard = "user's clipboard";

// The binding's core, with the sessions built with the polishing switch of the test (the
// application always builds them with it off).
class PolishSwitchCore final : public ForwardingSessionCore {
 public:
  explicit PolishSwitchCore(bool polish)
      : ForwardingSessionCore(makeBindingSessionCore()), polish_(polish) {}
  std::shared_ptr<FfiSessionProtocol> make_session(SessionArguments arguments) override {
    arguments.polishEnabled = polish_;
    return ForwardingSessionCore::make_session(std::move(arguments));
  }

 private:
  bool polish_;
};

QGuiApplication& guiApp() {
  static int argc = 1;
  static char name[] = "dictation_end_to_end_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QGuiApplication(argc, argv);
  return *app;
}

class DictationEndToEndTest : public ::testing::Test {
 protected:
  DictationEndToEndTest() {
    guiApp();
    previousSink_ = setLogSink(logSink);
    setMainExecutor(
        [queue = mainQueue](std::function<void()> job) { queue->async(std::move(job)); });
    vq::test::writeToneWav(dir / "voice.wav", 16000, 1, 3.0);
    auto clip = readWavFile(dir / "voice.wav");
    audio = std::make_shared<ClipAudioSystem>(*clip, ClipAudioSystem::Delivery::manual);
    speech->steps = {
        {2, RecognitionResult{"今天", false}, std::nullopt},
        {4, RecognitionResult{kFirst, false}, std::nullopt},
        {6, RecognitionResult{kWhole, false}, std::nullopt},
    };
    defaults->set("sttProvider", "SFSpeechRecognizer");

    env.mainQueue = mainQueue;
    env.defaults = defaults;
    env.loadApiKey = [](const std::string&) { return std::optional<std::string>(); };
    env.permissions = permissions;
    env.accessibility = accessibility;
    env.eventTap = eventTap;
    env.clipboard = clipboard;
    env.activeWindow = std::make_shared<ScriptedActiveWindow>();
    env.http = nullptr;
    env.speech = speech;
    env.audio = audio;
    env.screens = screens;
    env.overlayWindow = [this](DictationOverlayContent&) -> std::unique_ptr<OverlayWindow> {
      auto window = std::make_unique<FakeOverlayWindow>();
      overlayWindow = window.get();
      return window;
    };
    env.badgeWindow = [] { return std::make_unique<FakeBadgeWindow>(); };
    env.core = makeBindingSessionCore();
    env.dictionaryPath = [this] { return dir / "dict.json"; };

    // What the focused application reads at the paste keystroke.
    clipboard->onPost = [this](const std::vector<Keystroke>&) {
      pastedTexts.push_back(clipboard->read(Selection::clipboard).value_or(""));
    };
  }

  ~DictationEndToEndTest() override {
    stopApp();
    setLogSink(previousSink_);
  }

  // The overlay is up and says that nothing is recorded, for `reason`.
  bool refusedFor(DictationBlocker::Reason reason) {
    if (overlayWindow == nullptr || !overlayWindow->visible) return false;
    auto* content = manager->overlayPanel().content();
    return content != nullptr && content->refusal() == reason && !content->showsElapsed();
  }

  // The coordinator's threads finish before the doubles they use go away.
  void stopApp() {
    mainQueue->runUntil([&] { return true; });
    // Let the coordinator's threads finish what they run: a block still holding the coordinator
    // would otherwise release it on its own thread. Nothing left there waits for the main queue.
    if (manager) {
      manager->sessionQueue().sync([] {});
      manager->pasteQueue().sync([] {});
      manager->polishQueue().sync([] {});
    }
    manager.reset();
    overlayWindow = nullptr;
  }

  void startApp() {
    appState = std::make_shared<AppState>();
    manager = SessionManager::create(appState, env);
    manager->start();
    // The session is installed on the session thread.
    ASSERT_TRUE(mainQueue->runUntil([&] { return eventTap->active(); }));
  }

  std::string clipboardText() {
    for (const auto& [type, bytes] : clipboard->data(Selection::clipboard)) {
      if (type == "text/plain") return bytes;
    }
    return "";
  }
  void setUserClipboard() {
    clipboard->copyFromOtherApplication(Selection::clipboard, kUserClipboard);
  }

  // Audio in, recogniser answers out, as the capture and the recogniser's threads would.
  void speak(std::size_t buffers) {
    audio->pump(buffers);
    speech->deliver();
  }

  bool waitFor(const std::function<bool()>& done) { return mainQueue->runUntil(done); }

  bool noticeIs(const char* text) {
    return appState->notification() && appState->notification()->message == text;
  }

  // Holds the right key for a second while `during` feeds the engine, then lets go and waits
  // until the dictation is over.
  void holdToTalk(const std::function<void()>& during) {
    eventTap->send(kRightCommandKeyCode, kCommandFlagMask);
    mainQueue->advance(300ms);
    ASSERT_TRUE(waitFor([&] {
      return appState->sessionState() == SessionState::streaming && audio->anyEngineRunning();
    }));
    during();
    mainQueue->advance(700ms);
    eventTap->send(kRightCommandKeyCode, 0);
    ASSERT_TRUE(waitFor([&] {
      speech->deliver();  // the analyzer's final pass is answered by the recogniser's thread
      return appState->sessionState() == SessionState::idle &&
             manager->overlayPanel().dismissPending();
    }));
  }

  // Nothing of the dictation reached the clipboard or the focused application.
  void expectNothingPasted() {
    EXPECT_TRUE(pastedTexts.empty());
    EXPECT_TRUE(clipboard->posted().empty());
    EXPECT_EQ(clipboardText(), kUserClipboard);
    ASSERT_NE(overlayWindow, nullptr);
    auto* content = manager->overlayPanel().content();
    ASSERT_NE(content, nullptr);
    EXPECT_NE(content->indicator(), DictationOverlayContent::Indicator::checkmark);
    EXPECT_EQ(content->statusText(), "未貼上");
  }

  vq::test::TempDir dir;
  std::shared_ptr<MemoryLogSink> logSink = std::make_shared<MemoryLogSink>();
  std::shared_ptr<VirtualMainQueue> mainQueue = std::make_shared<VirtualMainQueue>();
  std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
  std::shared_ptr<ScriptedPermissions> permissions = std::make_shared<ScriptedPermissions>();
  std::shared_ptr<ScriptedAccessibility> accessibility = std::make_shared<ScriptedAccessibility>();
  std::shared_ptr<ScriptedEventTap> eventTap = std::make_shared<ScriptedEventTap>();
  std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
  std::shared_ptr<ScriptedSpeechFramework> speech = std::make_shared<ScriptedSpeechFramework>();
  std::shared_ptr<ClipAudioSystem> audio;
  std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
  FakeOverlayWindow* overlayWindow = nullptr;
  std::vector<std::string> pastedTexts;
  SessionManagerEnvironment env;
  std::shared_ptr<AppState> appState;
  std::shared_ptr<SessionManager> manager;

 private:
  std::shared_ptr<LogSink> previousSink_;
};

TEST_F(DictationEndToEndTest, HoldToTalkPastesTheTranscriptAndRestoresTheClipboard) {
  setUserClipboard();
  startApp();

  eventTap->send(kRightCommandKeyCode, kCommandFlagMask);
  mainQueue->advance(300ms);  // the hold threshold
  ASSERT_NE(overlayWindow, nullptr);
  EXPECT_TRUE(overlayWindow->visible);
  ASSERT_TRUE(waitFor([&] {
    return appState->sessionState() == SessionState::streaming && audio->anyEngineRunning();
  }));

  speak(2);
  speak(2);
  ASSERT_TRUE(waitFor([&] { return appState->liveTranscript() == kFirst; }));
  speak(2);
  ASSERT_TRUE(waitFor([&] { return appState->liveTranscript() == kWhole; }));
  mainQueue->advance(700ms);  // held for one second in all

  eventTap->send(kRightCommandKeyCode, 0);
  ASSERT_TRUE(waitFor(
      [&] { return appState->sessionState() == SessionState::idle && noticeIs(kCompleteNotice); }));
  ASSERT_EQ(clipboard->posted(), (std::vector<Keystroke>{{kKeyCodeV, kCommandFlag}}));
  EXPECT_EQ(pastedTexts, (std::vector<std::string>{kWhole}));
  EXPECT_EQ(appState->lastDictation(), std::optional<std::string>(kWhole));
  EXPECT_FALSE(audio->anyEngineRunning());
  EXPECT_EQ(manager->overlayPanel().content()->statusText(), "已貼上");

  ASSERT_TRUE(waitFor([&] { return manager->overlayPanel().dismissPending(); }));
  mainQueue->advance(150ms);
  EXPECT_EQ(clipboardText(), "user's clipboard");
  mainQueue->advance(1300ms);
  EXPECT_EQ(overlayWindow->fades, 0);
  mainQueue->advance(50ms);  // 1.5 s after the state turned Idle
  EXPECT_EQ(overlayWindow->fades, 1);
  overlayWindow->finishFade();
  EXPECT_FALSE(overlayWindow->visible);
  mainQueue->advance(3s);
  EXPECT_FALSE(appState->notification());

  // Dictated text never reaches the log.
  EXPECT_FALSE(logSink->anyContains("天氣"));
}

TEST_F(DictationEndToEndTest, DoubleTapTogglesAndTheNextPressStopsAndPastes) {
  startApp();

  eventTap->send(kRightCommandKeyCode, kCommandFlagMask);
  mainQueue->advance(100ms);
  eventTap->send(kRightCommandKeyCode, 0);
  mainQueue->advance(100ms);
  eventTap->send(kRightCommandKeyCode, kCommandFlagMask);  // second press: toggle start
  ASSERT_TRUE(waitFor([&] {
    return appState->sessionState() == SessionState::streaming && audio->anyEngineRunning();
  }));
  ASSERT_NE(overlayWindow, nullptr);
  EXPECT_TRUE(overlayWindow->visible);
  eventTap->send(kRightCommandKeyCode, 0);
  mainQueue->advance(1s);
  EXPECT_EQ(appState->sessionState(), SessionState::streaming);

  speak(6);
  ASSERT_TRUE(waitFor([&] { return appState->liveTranscript() == kWhole; }));

  eventTap->send(kRightCommandKeyCode, kCommandFlagMask);  // stop
  eventTap->send(kRightCommandKeyCode, 0);
  ASSERT_TRUE(waitFor(
      [&] { return appState->sessionState() == SessionState::idle && noticeIs(kCompleteNotice); }));
  EXPECT_EQ(pastedTexts, (std::vector<std::string>{kWhole}));
  ASSERT_TRUE(waitFor([&] { return manager->overlayPanel().dismissPending(); }));
}

TEST_F(DictationEndToEndTest, DeniedMicrophoneIsAnsweredAtThePressAndRecordsNothing) {
  permissions->microphone = AuthorizationStatus::denied;
  startApp();
  eventTap->send(kRightCommandKeyCode, kCommandFlagMask);
  mainQueue->advance(300ms);
  ASSERT_TRUE(waitFor([&] { return refusedFor(DictationBlocker::Reason::noMicrophone); }));
  ASSERT_TRUE(appState->dictationBlocker());
  EXPECT_EQ(appState->dictationBlocker()->notice, SessionManager::kMicrophoneNotice);
  EXPECT_FALSE(appState->hasMicPermission());
  eventTap->send(kRightCommandKeyCode, 0);
  mainQueue->advance(5s);
  EXPECT_TRUE(appState->dictationBlocker());
  EXPECT_EQ(appState->sessionState(), SessionState::idle);
  EXPECT_EQ(audio->enginesMade(), 0);
}

TEST_F(DictationEndToEndTest, MissingLocalModelFallsBackOnceAndStillDictates) {
  defaults->set("sttProvider", "Qwen3ASR");
  defaults->set("selectedSherpaModelID", "qwen3-asr-0.6b");
  env.sherpaInstallDirectory = [this](const std::string& id) { return dir / "models" / id; };
  startApp();
  ASSERT_TRUE(waitFor([&] { return noticeIs(SessionManager::kSherpaMissingNotice); }));
  mainQueue->advance(5s);
  EXPECT_FALSE(appState->notification());

  manager->settingsDidChange();
  ASSERT_TRUE(waitFor([&] { return logSink->lines().size() > 0 && eventTap->starts == 2; }));
  mainQueue->advance(1s);
  EXPECT_FALSE(appState->notification());

  eventTap->send(kRightCommandKeyCode, kCommandFlagMask);
  mainQueue->advance(300ms);
  ASSERT_TRUE(waitFor([&] {
    return appState->sessionState() == SessionState::streaming && audio->anyEngineRunning();
  }));
  speak(6);
  ASSERT_TRUE(waitFor([&] { return appState->liveTranscript() == kWhole; }));
  eventTap->send(kRightCommandKeyCode, 0);
  ASSERT_TRUE(waitFor([&] { return appState->sessionState() == SessionState::idle; }));
  EXPECT_EQ(pastedTexts, (std::vector<std::string>{kWhole}));
}

TEST_F(DictationEndToEndTest, DefaultSettingsWithoutAModelStartNoRecordingAndSayWhatToDo) {
  // A fresh installation on this system: no stored setting, no model, Linux's speech layer.
  defaults->remove("sttProvider");
  env.speech = makeLinuxSpeechFramework();
  env.sherpaInstallDirectory = [this](const std::string& id) { return dir / "models" / id; };
  setUserClipboard();
  startApp();
  mainQueue->advance(1s);
  ASSERT_TRUE(appState->dictationBlocker());
  EXPECT_EQ(appState->dictationBlocker()->notice, SessionManager::kSherpaMissingNoFallbackNotice);

  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press);
    eventTap->send(kRightCommandKeyCode, kCommandFlagMask);
    mainQueue->advance(300ms);
    ASSERT_TRUE(waitFor([&] { return refusedFor(DictationBlocker::Reason::noSpeechModel); }));
    mainQueue->advance(700ms);
    eventTap->send(kRightCommandKeyCode, 0);
    mainQueue->advance(5s);
    EXPECT_TRUE(appState->dictationBlocker());
  }
  EXPECT_FALSE(appState->notification());
  EXPECT_EQ(audio->enginesMade(), 0);
  EXPECT_EQ(appState->sessionState(), SessionState::idle);
  EXPECT_TRUE(clipboard->posted().empty());
  EXPECT_EQ(clipboardText(), kUserClipboard);
}

TEST_F(DictationEndToEndTest, AnEngineThatFailsShowsItsErrorAndNeverClaimsAPaste) {
  struct Case {
    const char* engine;
    std::function<void(ScriptedSpeechFramework&)> script;
    std::string error;
  };
  const Case cases[] = {
      {"SFSpeechRecognizer",
       [](ScriptedSpeechFramework& s) {
         s.steps = {
             {2, std::nullopt,
              RecognitionError{"kAFAssistantErrorDomain", 1101, "Recognition service lost"}}};
       },
       "Recognition service lost"},
      {"SpeechTranscriber",
       [](ScriptedSpeechFramework& s) {
         s.steps = {};
         s.finalizeBehaviour = ScriptedSpeechFramework::Finalize::fail;
       },
       "analysis failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.engine);
    // Each case on a fresh coordinator over a fresh recogniser script.
    stopApp();
    pastedTexts.clear();
    clipboard->clearPosted();
    speech = std::make_shared<ScriptedSpeechFramework>();
    c.script(*speech);
    env.speech = speech;
    defaults->set("sttProvider", c.engine);
    setUserClipboard();
    startApp();

    holdToTalk([&] { speak(4); });
    ASSERT_TRUE(waitFor([&] { return noticeIs(c.error.c_str()); }));
    EXPECT_EQ(appState->notification()->level, NotificationLevel::warning);
    expectNothingPasted();
    // The session's own end-of-dictation notice does not push the engine's error aside.
    mainQueue->advance(3s);
    EXPECT_TRUE(noticeIs(c.error.c_str()));
    mainQueue->advance(2s);
    EXPECT_FALSE(appState->notification());
  }
}

TEST_F(DictationEndToEndTest, ADictationWithNoTextSaysNothingHeardWhetherPolishingOrNot) {
  struct Case {
    const char* name;
    bool polish;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"polish off", false, std::nullopt},
      {"polish on, no key", true, std::nullopt},
      {"polish on, with a key", true, std::string("nothing-heard-key-CANARY")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stopApp();
    env.core = std::make_shared<PolishSwitchCore>(c.polish);
    env.loadApiKey = [key = c.key](const std::string&) { return key; };
    speech->steps = {};  // the recogniser hears nothing
    setUserClipboard();
    startApp();

    holdToTalk([&] { speak(6); });
    ASSERT_TRUE(waitFor([&] { return noticeIs(kNothingHeard); }));
    EXPECT_EQ(appState->notification()->level, NotificationLevel::info);
    expectNothingPasted();
    EXPECT_FALSE(logSink->anyContains("CANARY"));
    mainQueue->advance(3s);
  }
}

}  // namespace
}  // namespace vqapp::testing
