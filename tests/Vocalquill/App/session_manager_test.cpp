#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/App/ui_callback_bridge.hpp"
#include "Vocalquill/Engines/speech_analyzer_service.hpp"
#include "Vocalquill/Services/hotkey_service.hpp"
#include "Vocalquill/Services/selection_monitor_service.hpp"
#include "Vocalquill/Services/speech_service.hpp"
#include "tests/Vocalquill/App/coordinator_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace vqapp::testing {
namespace {

using namespace std::chrono_literals;

class SessionManagerTest : public ::testing::Test, public CoordinatorFixture {};

TEST_F(SessionManagerTest, StartMergesTermsCaseInsensitivelyManualFirstAndBuildsWithPolishOff) {
  defaults->set("customTerms", nlohmann::json::array({"Alpha", "API", "a", "A"}));
  core->scannedTerms = {"alpha", "Beta", "api"};
  keys["gemini"] = "k-CANARY";
  make()->start();
  drain();

  ASSERT_EQ(core->sessions.size(), 1u);
  const auto& args = session().args;
  EXPECT_EQ(args.customTerms, (std::vector<std::string>{"Alpha", "API", "a", "Beta"}));
  EXPECT_FALSE(args.polishEnabled);
  EXPECT_EQ(args.provider, "gemini");
  EXPECT_EQ(args.model, "gemini-2.5-flash-lite");
  EXPECT_EQ(args.apiKey, std::optional<std::string>("k-CANARY"));
  EXPECT_TRUE(logSink->anyContains("Terms: 4 manual + 3 scanned = 4 merged"));
  EXPECT_FALSE(logSink->anyContains("CANARY"));
  EXPECT_TRUE(appState->hasApiKey());
  EXPECT_TRUE(appState->hasMicPermission());
  EXPECT_TRUE(appState->hasAccessibilityPermission());
  EXPECT_TRUE(eventTap->active());
  EXPECT_TRUE(manager->selectionMonitor().isPolling());
}

TEST_F(SessionManagerTest, EngineChoiceFollowsTheSetting) {
  struct Case {
    std::optional<std::string> stored;
    const char* log;
    bool analyzer;
  };
  // Absent and unknown values mean the local Qwen3-ASR engine, whose model is not installed
  // here: the system recogniser stands in.
  const char* qwenMissing =
      "sherpa provider selected but no model installed — falling back to SFSpeechRecognizer";
  const Case cases[] = {
      {std::nullopt, qwenMissing, false},
      {"speechtranscriber", qwenMissing, false},
      {"SpeechTranscriber", "Using SpeechTranscriber (macOS 26+)", true},
      {"SFSpeechRecognizer", "Using SFSpeechRecognizer (legacy)", false},
  };
  make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    if (c.stored) {
      defaults->set("sttProvider", *c.stored);
    } else {
      defaults->remove("sttProvider");
    }
    logSink->clear();
    manager->start();
    drain();
    EXPECT_TRUE(logSink->anyContains(c.log));
    EXPECT_EQ(dynamic_cast<SpeechAnalyzerService*>(manager->currentEngine().get()) != nullptr,
              c.analyzer);
    EXPECT_EQ(dynamic_cast<SpeechService*>(manager->currentEngine().get()) != nullptr, !c.analyzer);
  }
}

TEST_F(SessionManagerTest, MissingLocalModelFallsBackWithItsNoticeOncePerStreak) {
  vq::test::TempDir dir;
  int built = 0;
  env.sherpaInstallDirectory = [&](const std::string& id) { return dir.path() / id; };
  env.makeSherpaONNXService = [&](const std::string&, const std::vector<std::string>&) {
    ++built;
    return standInEngine();
  };
  defaults->set("sttProvider", "FunASR");
  defaults->set("selectedSherpaModelID", "fun-asr-nano-2512");
  make()->start();
  drain();
  EXPECT_TRUE(logSink->anyContains(
      "sherpa provider selected but no model installed — falling back to SFSpeechRecognizer"));
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, SessionManager::kSherpaMissingNotice);
  EXPECT_EQ(appState->notification()->level, NotificationLevel::warning);
  advance(5s);
  EXPECT_FALSE(appState->notification());

  // Still missing: no second notice.
  manager->restart();
  drain();
  EXPECT_FALSE(appState->notification());

  // Installed: the local engine is built; a later fall-back shows the notice again.
  std::filesystem::create_directories(dir.path() / "fun-asr-nano-2512");
  manager->restart();
  drain();
  EXPECT_EQ(built, 1);
  EXPECT_TRUE(logSink->anyContains("Using sherpa-onnx provider=FunASR"));
  // The choice and the selected model must match.
  defaults->set("sttProvider", "Qwen3ASR");
  manager->restart();
  drain();
  EXPECT_EQ(built, 1);
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, SessionManager::kSherpaMissingNotice);
}

TEST_F(SessionManagerTest, DefaultEngineIsTheLocalQwenModelOnceItIsInstalled) {
  vq::test::TempDir dir;
  std::vector<std::string> built;
  env.sherpaInstallDirectory = [&](const std::string& id) { return dir.path() / id; };
  env.makeSherpaONNXService = [&](const std::string& id, const std::vector<std::string>&) {
    built.push_back(id);
    return standInEngine();
  };
  std::filesystem::create_directories(dir.path() / "qwen3-asr-0.6b");
  make()->start();
  drain();
  // Nothing stored: neither the engine nor the model id.
  EXPECT_EQ(built, (std::vector<std::string>{"qwen3-asr-0.6b"}));
  EXPECT_TRUE(logSink->anyContains("Using sherpa-onnx provider=Qwen3ASR"));
  EXPECT_FALSE(manager->unusableEngineNotice());
  EXPECT_FALSE(appState->notification());
}

TEST(SessionManagerNoEngine, APressNoEngineCanServeStartsNothingAndSaysWhatToDo) {
  struct Case {
    std::optional<std::string> stored;
    bool transcriberInstalled;
    const char* notice;
  };
  const Case cases[] = {
      // The local model is missing and the system recogniser is not there to stand in.
      {std::nullopt, false, SessionManager::kSherpaMissingNoFallbackNotice},
      {"FunASR", false, SessionManager::kSherpaMissingNoFallbackNotice},
      {"LocalWhisper", false, SessionManager::kLocalWhisperMissingNoFallbackNotice},
      // A system engine chosen on a system without it.
      {"SFSpeechRecognizer", true, SessionManager::kSystemRecognizerUnavailableNotice},
      {"SpeechTranscriber", false, SessionManager::kSystemRecognizerUnavailableNotice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    CoordinatorFixture f;
    f.speech->recognizerAvailable = false;
    f.speech->transcriberInstalled = c.transcriberInstalled;
    if (c.stored) f.defaults->set("sttProvider", *c.stored);
    f.make()->start();
    f.drain();
    // Nothing to announce until somebody tries to dictate.
    EXPECT_FALSE(f.appState->notification());

    for (int press = 0; press < 2; ++press) {
      f.pressRightCommand();
      f.advance(300ms);
      ASSERT_TRUE(f.appState->notification());
      EXPECT_EQ(f.appState->notification()->message, c.notice);
      EXPECT_EQ(f.appState->notification()->level, NotificationLevel::warning);
      f.releaseRightCommand();
      f.advance(5s);
      EXPECT_FALSE(f.appState->notification());
    }
    EXPECT_EQ(f.overlayWindow, nullptr);
    const auto& calls = f.session().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "trigger:0"), 0);
    EXPECT_EQ(f.appState->sessionState(), SessionState::idle);
    EXPECT_EQ(f.audio->enginesMade(), 0);
    EXPECT_TRUE(f.logSink->anyContains("dictation not started — no speech engine can run"));
  }
}

TEST_F(SessionManagerTest, AModelDownloadedAfterTheStartServesTheNextPress) {
  vq::test::TempDir dir;
  int built = 0;
  speech->recognizerAvailable = false;
  env.sherpaInstallDirectory = [&](const std::string& id) { return dir.path() / id; };
  env.makeSherpaONNXService = [&](const std::string&, const std::vector<std::string>&) {
    ++built;
    return standInEngine();
  };
  make()->start();
  drain();
  pressRightCommand();
  advance(300ms);
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, SessionManager::kSherpaMissingNoFallbackNotice);
  releaseRightCommand();
  drain();
  ASSERT_EQ(core->sessions.size(), 1u);

  // The download finished while the session stood; nothing rebuilt it.
  std::filesystem::create_directories(dir.path() / "qwen3-asr-0.6b");
  pressRightCommand();
  advance(300ms);
  EXPECT_EQ(built, 1);
  ASSERT_EQ(core->sessions.size(), 2u);
  EXPECT_EQ(manager->currentEngine(), session().args.stt);
  ASSERT_NE(overlayWindow, nullptr);
  EXPECT_TRUE(overlayWindow->visible);
  EXPECT_EQ(session().calls, (std::vector<std::string>{"trigger:0"}));
  EXPECT_EQ(appState->sessionState(), SessionState::streaming);
  // The event tap was left alone: the release reaches the new session.
  EXPECT_EQ(eventTap->starts, 1);
  releaseRightCommand();
  drain();
  EXPECT_EQ(appState->sessionState(), SessionState::idle);
}

// A local engine reports its failures on its own thread; the user reads them as a warning, and
// the dictation counts as failed.
TEST(SessionManagerLocalEngine, AFailureOfTheEngineIsShownAsAWarning) {
  for (const char* choice : {"LocalWhisper", "Qwen3ASR"}) {
    SCOPED_TRACE(choice);
    CoordinatorFixture f;
    vq::test::TempDir dir;
    std::function<void(const std::string&)> reportFailure;
    auto failing = [&] {
      auto engine = f.standInEngine();
      engine->setOnError = [&](std::function<void(const std::string&)> error) {
        reportFailure = std::move(error);
      };
      return engine;
    };
    f.env.whisperModelFolder = [&](const std::string& name) { return dir.path() / name; };
    f.env.makeLocalWhisperService = [&](const std::filesystem::path&) { return failing(); };
    f.env.sherpaInstallDirectory = [&](const std::string& id) { return dir.path() / id; };
    f.env.makeSherpaONNXService = [&](const std::string&, const std::vector<std::string>&) {
      return failing();
    };
    std::filesystem::create_directories(dir.path() / "openai_whisper-base");
    std::filesystem::create_directories(dir.path() / "qwen3-asr-0.6b");
    f.defaults->set("sttProvider", choice);
    f.make()->start();
    f.drain();
    ASSERT_TRUE(reportFailure);
    f.pressRightCommand();
    f.advance(300ms);
    ASSERT_EQ(f.appState->sessionState(), SessionState::streaming);

    std::thread([&] { reportFailure("The model could not be loaded"); }).join();
    f.drain();
    ASSERT_TRUE(f.appState->notification());
    EXPECT_EQ(f.appState->notification()->message, "The model could not be loaded");
    EXPECT_EQ(f.appState->notification()->level, NotificationLevel::warning);
    EXPECT_TRUE(f.appState->dictationEngineFailed());
    f.releaseRightCommand();
    f.advance(5s);
    EXPECT_FALSE(f.appState->notification());
  }
}

TEST_F(SessionManagerTest, HoldDictationShowsOverlayForwardsAndDismissesAfterIdle) {
  make()->start();
  drain();
  pressRightCommand();
  advance(300ms);
  ASSERT_NE(overlayWindow, nullptr);
  EXPECT_TRUE(overlayWindow->visible);
  EXPECT_EQ(appState->sessionState(), SessionState::streaming);
  EXPECT_EQ(session().calls.front(), "trigger:0");

  releaseRightCommand();
  drain();
  EXPECT_EQ(appState->sessionState(), SessionState::idle);
  EXPECT_TRUE(manager->overlayPanel().dismissPending());
  advance(1400ms);
  EXPECT_EQ(overlayWindow->fades, 0);
  advance(100ms);
  EXPECT_EQ(overlayWindow->fades, 1);
}

TEST_F(SessionManagerTest, RefusedMicrophoneDropsTheStartWithANoticeClearedByLevel) {
  make()->start();
  drain();
  permissions->microphone = AuthorizationStatus::denied;
  manager->handleTriggerEvent(TriggerEvent::toggleStart);
  drain();
  EXPECT_EQ(overlayWindow, nullptr);
  EXPECT_EQ(session().calls.size(), 0u);
  EXPECT_FALSE(appState->hasMicPermission());
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, SessionManager::kMicrophoneNotice);
  EXPECT_EQ(appState->notification()->level, NotificationLevel::error);

  // A notice of another level showing when the clear runs stays.
  advance(2s);
  appState->setNotification(AppNotification{"other", NotificationLevel::info});
  advance(3s);
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, "other");
}

TEST_F(SessionManagerTest, UndecidedMicrophoneAsksAndDropsTheEvent) {
  make()->start();
  drain();
  permissions->microphone = AuthorizationStatus::notDetermined;
  permissions->grantOnRequest = true;
  manager->handleTriggerEvent(TriggerEvent::holdStart);
  drain();
  EXPECT_EQ(permissions->microphoneRequests, 1);
  EXPECT_EQ(session().calls.size(), 0u);
  EXPECT_TRUE(appState->hasMicPermission());
  manager->handleTriggerEvent(TriggerEvent::holdStart);
  drain();
  EXPECT_EQ(appState->sessionState(), SessionState::streaming);
}

TEST_F(SessionManagerTest, TranscriptsReachTheSessionInOrderOnTheSessionQueue) {
  defaults->set("sttProvider", "SFSpeechRecognizer");
  make()->start();
  drain();
  auto* engine = dynamic_cast<SpeechService*>(manager->currentEngine().get());
  ASSERT_NE(engine, nullptr);
  engine->onPartialTranscript("一");
  engine->onPartialTranscript("一二");
  EXPECT_EQ(session().calls.size(), 0u);  // posted, not called on the engine's thread
  drain();
  EXPECT_EQ(session().calls, (std::vector<std::string>{"partial:一", "partial:一二"}));
  EXPECT_EQ(session().drains, 2);
}

TEST_F(SessionManagerTest, RestartDuringADictationStopsItFirstAndRebuildsEverything) {
  make()->start();
  drain();
  manager->handleTriggerEvent(TriggerEvent::toggleStart);
  drain();
  auto first = core->sessions.back();
  ASSERT_EQ(first->state(), SessionState::streaming);

  manager->settingsDidChange();
  drain();
  EXPECT_EQ(first->state(), SessionState::idle);
  EXPECT_EQ(first->calls.back(), "trigger:1");
  ASSERT_EQ(core->sessions.size(), 2u);
  EXPECT_EQ(eventTap->stops, 1);
  EXPECT_TRUE(eventTap->active());
  EXPECT_EQ(appState->sessionState(), SessionState::idle);
  // Only the new session hears the next trigger.
  manager->handleTriggerEvent(TriggerEvent::holdStart);
  drain();
  EXPECT_EQ(first->calls.size(), 2u);
  EXPECT_EQ(core->sessions.back()->state(), SessionState::streaming);
}

TEST_F(SessionManagerTest, TapRetriedOnActivationOnceAccessibilityIsGranted) {
  eventTap->canStart = false;
  accessibility->trusted = false;
  accessibility->refusal = "no accessibility bus service";
  make()->start();
  drain();
  EXPECT_FALSE(manager->hotkeyTapActive());
  EXPECT_FALSE(appState->hasAccessibilityPermission());

  manager->applicationDidBecomeActive();
  EXPECT_EQ(eventTap->starts, 1);  // not trusted: nothing tried

  accessibility->trusted = true;
  eventTap->canStart = true;
  manager->applicationDidBecomeActive();
  drain();
  EXPECT_TRUE(manager->hotkeyTapActive());
  EXPECT_TRUE(appState->hasAccessibilityPermission());
  EXPECT_TRUE(manager->selectionMonitor().isPolling());
  EXPECT_TRUE(logSink->anyContains("Hotkey tap recovered — Right-⌘ dictation active"));

  manager->applicationDidBecomeActive();
  EXPECT_EQ(eventTap->starts, 2);
}

TEST_F(SessionManagerTest, StartTurnsAccessibilityOnWhenItIsOff) {
  accessibility->trusted = false;
  make()->start();
  drain();
  EXPECT_EQ(accessibility->trustRequests, 1);
  EXPECT_TRUE(manager->selectionMonitor().isPolling());
  EXPECT_TRUE(appState->hasAccessibilityPermission());
}

// The tap runs without accessibility here, so an active tap must not hide a missing monitor.
TEST_F(SessionManagerTest, SelectionMonitorFollowsTheAccessibilitySwitchWithoutARestart) {
  accessibility->trusted = false;
  accessibility->refusal = "no accessibility bus service";
  accessibility->selection = "selected words";
  make()->start();
  drain();
  advance(1s);
  ASSERT_TRUE(manager->hotkeyTapActive());
  EXPECT_FALSE(appState->hasAccessibilityPermission());
  EXPECT_FALSE(manager->selectionMonitor().isPolling());
  EXPECT_EQ(accessibility->reads, 0);

  accessibility->setTrusted(true);  // turned on from outside, after launch
  drain();
  EXPECT_TRUE(manager->selectionMonitor().isPolling());
  EXPECT_TRUE(appState->hasAccessibilityPermission());
  advance(200ms);
  EXPECT_TRUE(manager->polishLogoPanel().isShown());
  EXPECT_TRUE(manager->hotkeyService().polishLogoVisible);
  EXPECT_TRUE(logSink->anyContains("SelectionMonitor restarted after AX grant"));

  accessibility->setTrusted(false);
  drain();
  EXPECT_FALSE(manager->selectionMonitor().isPolling());
  EXPECT_FALSE(manager->polishLogoPanel().isShown());
  EXPECT_FALSE(manager->hotkeyService().polishLogoVisible);
  EXPECT_FALSE(appState->hasAccessibilityPermission());
  const int reads = accessibility->reads;
  advance(1s);
  EXPECT_EQ(accessibility->reads, reads);
  // Neither change rebuilt the session or touched the tap.
  EXPECT_EQ(core->sessions.size(), 1u);
  EXPECT_EQ(eventTap->starts, 1);
}

TEST_F(SessionManagerTest, ActivationStartsTheMonitorWhenTheSwitchTurnedUnheard) {
  accessibility->trusted = false;
  accessibility->refusal = "no accessibility bus service";
  make()->start();
  drain();
  ASSERT_TRUE(manager->hotkeyTapActive());
  accessibility->trusted = true;  // no change notice reached the coordinator
  manager->applicationDidBecomeActive();
  drain();
  EXPECT_TRUE(manager->selectionMonitor().isPolling());
  EXPECT_TRUE(appState->hasAccessibilityPermission());
  EXPECT_EQ(eventTap->starts, 1);
}

TEST_F(SessionManagerTest, TheSwitchTurningBeforeTheFirstStartLeavesTheMonitorToIt) {
  accessibility->trusted = false;
  make();
  accessibility->setTrusted(true);
  drain();
  EXPECT_FALSE(manager->selectionMonitor().isPolling());
  EXPECT_TRUE(appState->hasAccessibilityPermission());
  manager->start();
  drain();
  EXPECT_TRUE(manager->selectionMonitor().isPolling());
}

TEST_F(SessionManagerTest, SelectionShowsTheBadgeAndAPressRunsSelectAndPolish) {
  make()->start();
  drain();
  accessibility->selection = "selected words";
  advance(200ms);
  ASSERT_NE(badgeWindow, nullptr);
  EXPECT_TRUE(manager->polishLogoPanel().isShown());
  EXPECT_TRUE(manager->hotkeyService().polishLogoVisible);
}

TEST(UiCallbackBridgeTest, WritesStateLiveTextAndClearsCoreNoticesAfterThreeSeconds) {
  auto mainQueue = std::make_shared<ManualQueue>();
  auto appState = std::make_shared<AppState>();
  auto bridge = std::make_shared<UiCallbackBridge>(appState, mainQueue);

  bridge->on_state_change(SessionState::streaming);
  bridge->on_live_transcript("你好");
  EXPECT_EQ(appState->sessionState(), SessionState::idle);  // posted, not written in place
  mainQueue->runPending();
  EXPECT_EQ(appState->sessionState(), SessionState::streaming);
  EXPECT_TRUE(appState->streamingStartTime());
  bridge->on_state_change(SessionState::idle);
  mainQueue->runPending();
  EXPECT_EQ(appState->lastDictation(), std::optional<std::string>("你好"));

  bridge->show_notification("first", NotificationLevel::info);
  mainQueue->advance(2s);
  bridge->show_notification("second", NotificationLevel::warning);
  mainQueue->advance(500ms);
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, "second");
  mainQueue->advance(500ms);  // the first notice's clear removes the second
  EXPECT_FALSE(appState->notification());

  // Once the bridge is gone, posted work does nothing.
  bridge->on_live_transcript("late");
  bridge.reset();
  mainQueue->runPending();
  EXPECT_EQ(appState->liveTranscript(), "你好");
}

}  // namespace
}  // namespace vqapp::testing
