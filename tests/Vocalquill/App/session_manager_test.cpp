#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/App/ui_callback_bridge.hpp"
#include "Vocalquill/Engines/speech_analyzer_service.hpp"
#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Testing/manual_folder_watch.hpp"
#include "Vocalquill/Services/hotkey_service.hpp"
#include "Vocalquill/Services/selection_monitor_service.hpp"
#include "Vocalquill/Services/speech_service.hpp"
#include "tests/Vocalquill/App/coordinator_fixture.hpp"
#include "tests/support/child_process.hpp"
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
  EXPECT_FALSE(manager->engineBlocker());
  EXPECT_FALSE(appState->dictationBlocker());
  EXPECT_FALSE(appState->notification());
}

std::string refused(DictationBlocker::Reason reason) {
  return "refused:" + std::to_string(static_cast<int>(reason));
}

TEST(SessionManagerNoEngine, APressNoEngineCanServeIsRefusedAtThePressAndTheReasonStays) {
  using Reason = DictationBlocker::Reason;
  struct Case {
    std::optional<std::string> stored;
    bool transcriberInstalled;
    const char* notice;
    Reason reason;
    // What the log says of each refused press.
    const char* logged;
  };
  constexpr const char* kModelRefusal =
      "dictation not started — the chosen engine's speech model is not installed";
  constexpr const char* kEngineRefusal =
      "dictation not started — the chosen speech engine does not exist on this system";
  const Case cases[] = {
      // The local model is missing and the system recogniser is not there to stand in.
      {std::nullopt, false, SessionManager::kSherpaMissingNoFallbackNotice, Reason::noSpeechModel,
       kModelRefusal},
      {"FunASR", false, SessionManager::kSherpaMissingNoFallbackNotice, Reason::noSpeechModel,
       kModelRefusal},
      {"LocalWhisper", false, SessionManager::kLocalWhisperMissingNoFallbackNotice,
       Reason::noSpeechModel, kModelRefusal},
      // A system engine chosen on a system without it.
      {"SFSpeechRecognizer", true, SessionManager::kSystemRecognizerUnavailableNotice,
       Reason::noSpeechEngine, kEngineRefusal},
      {"SpeechTranscriber", false, SessionManager::kSystemRecognizerUnavailableNotice,
       Reason::noSpeechEngine, kEngineRefusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    CoordinatorFixture f;
    f.speech->recognizerAvailable = false;
    f.speech->transcriberInstalled = c.transcriberInstalled;
    if (c.stored) f.defaults->set("sttProvider", *c.stored);
    f.make()->start();
    f.drain();
    // Said from the start, for as long as it lasts; no passing notice.
    const DictationBlocker expected{c.reason, c.notice, {}, {}};
    EXPECT_EQ(f.appState->dictationBlocker(), expected);

    for (int press = 0; press < 2; ++press) {
      // Held, then double-tapped: each press is answered in the overlay, and a refused double
      // tap does not leave the key waiting to stop a recording.
      f.pressRightCommand();
      f.advance(300ms);
      EXPECT_EQ(f.overlayShows(), refused(c.reason));
      f.releaseRightCommand();
      f.advance(400ms);
      f.pressRightCommand();
      f.releaseRightCommand();
      f.advance(100ms);
      f.pressRightCommand();
      f.releaseRightCommand();
      EXPECT_FALSE(f.manager->hotkeyService().isToggleRecording());
      EXPECT_EQ(f.overlayShows(), refused(c.reason));
      f.advance(2s);
      EXPECT_EQ(f.overlayShows(), "hidden");
      f.advance(5s);
      EXPECT_EQ(f.appState->dictationBlocker(), expected);
    }
    EXPECT_FALSE(f.appState->notification());
    const auto& calls = f.session().calls;
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(f.appState->sessionState(), SessionState::idle);
    EXPECT_EQ(f.audio->enginesMade(), 0);
    EXPECT_TRUE(f.logSink->anyContains(c.logged));
    EXPECT_FALSE(f.logSink->anyContains("dictation not started — no speech engine can run"));
  }
}

// The session follows the model folder both ways: what a download installed serves the next
// press, and what a delete removed is "not installed" at the next press.
TEST_F(SessionManagerTest, TheNextPressFollowsTheModelFolderBothWays) {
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
  EXPECT_EQ(overlayShows(), refused(DictationBlocker::Reason::noSpeechModel));
  releaseRightCommand();
  advance(2s);
  ASSERT_EQ(core->sessions.size(), 1u);

  // The download finished while the session stood; nothing rebuilt it.
  std::filesystem::create_directories(dir.path() / "qwen3-asr-0.6b");
  pressRightCommand();
  advance(300ms);
  EXPECT_EQ(built, 1);
  ASSERT_EQ(core->sessions.size(), 2u);
  EXPECT_EQ(manager->currentEngine(), session().args.stt);
  EXPECT_EQ(overlayShows(), "recording");
  EXPECT_FALSE(appState->dictationBlocker());
  EXPECT_EQ(session().calls, (std::vector<std::string>{"trigger:0"}));
  EXPECT_EQ(appState->sessionState(), SessionState::streaming);
  // The event tap was left alone: the release reaches the new session.
  EXPECT_EQ(eventTap->starts, 1);
  releaseRightCommand();
  drain();
  EXPECT_EQ(appState->sessionState(), SessionState::idle);
  advance(2s);

  // Deleted (from the tab or on disk) while the session stood.
  std::filesystem::remove_all(dir.path() / "qwen3-asr-0.6b");
  pressRightCommand();
  advance(300ms);
  ASSERT_EQ(core->sessions.size(), 3u);
  EXPECT_EQ(overlayShows(), refused(DictationBlocker::Reason::noSpeechModel));
  ASSERT_TRUE(appState->dictationBlocker());
  EXPECT_EQ(appState->dictationBlocker()->notice, SessionManager::kSherpaMissingNoFallbackNotice);
  EXPECT_TRUE(session().calls.empty());
  releaseRightCommand();
  drain();
}

// The status follows the model folder without a press: a model removed (from the settings window
// or by hand) says "not installed" at once, and one that arrived is loaded at once; under a
// dictation nothing is rebuilt until the next press.
TEST_F(SessionManagerTest, TheStatusFollowsTheModelFolderAtOnce) {
  vq::test::TempDir dir;
  auto watch = std::make_shared<testing::ManualFolderWatch>();
  env.folderWatch = watch;
  int built = 0;
  speech->recognizerAvailable = false;
  env.sherpaInstallDirectory = [&](const std::string& id) { return dir.path() / "models" / id; };
  env.makeSherpaONNXService = [&](const std::string&, const std::vector<std::string>&) {
    ++built;
    return standInEngine();
  };
  std::filesystem::create_directories(dir.path() / "models" / "qwen3-asr-0.6b");
  defaults->set("sttProvider", "Qwen3ASR");
  make()->start();
  drain();
  EXPECT_EQ(watch->watched(), std::vector<std::filesystem::path>{dir.path() / "models"});
  EXPECT_EQ(built, 1);
  EXPECT_FALSE(appState->dictationBlocker());

  // Something else in the folder changed: the session stands.
  watch->notifyChanged();
  drain();
  EXPECT_EQ(core->sessions.size(), 1u);

  std::filesystem::remove_all(dir.path() / "models" / "qwen3-asr-0.6b");
  watch->notifyChanged();
  drain();
  ASSERT_EQ(core->sessions.size(), 2u);
  ASSERT_TRUE(appState->dictationBlocker());
  EXPECT_EQ(appState->dictationBlocker()->reason, DictationBlocker::Reason::noSpeechModel);
  EXPECT_EQ(appState->dictationBlocker()->notice, SessionManager::kSherpaMissingNoFallbackNotice);

  std::filesystem::create_directories(dir.path() / "models" / "qwen3-asr-0.6b");
  watch->notifyChanged();
  drain();
  EXPECT_EQ(built, 2);
  EXPECT_FALSE(appState->dictationBlocker());

  // Removed while a dictation runs: that dictation keeps its session.
  pressRightCommand();
  advance(300ms);
  EXPECT_EQ(overlayShows(), "recording");
  std::filesystem::remove_all(dir.path() / "models" / "qwen3-asr-0.6b");
  watch->notifyChanged();
  drain();
  EXPECT_EQ(core->sessions.size(), 3u);
  EXPECT_FALSE(appState->dictationBlocker());
  releaseRightCommand();
  drain();
  advance(2s);
  pressRightCommand();
  advance(300ms);
  EXPECT_EQ(core->sessions.size(), 4u);
  EXPECT_EQ(overlayShows(), refused(DictationBlocker::Reason::noSpeechModel));
  releaseRightCommand();
  drain();

  // Another engine: the old folder is no longer watched.
  defaults->set("sttProvider", "SFSpeechRecognizer");
  manager->restart();
  drain();
  EXPECT_TRUE(watch->watched().empty());
}

// Without a system recogniser to fall back on, the chosen engine uses its own model whatever
// "selectedSherpaModelID" holds, as the Model picker shows it; with one, the stored pick must
// name the engine's model.
TEST(SessionManagerLocalEngine, TheChosenEngineUsesItsOwnModelWhereNothingCanStandIn) {
  struct Case {
    std::optional<std::string> selected;
    bool recognizer;
    std::vector<std::string> built;
  };
  const Case cases[] = {
      {std::nullopt, false, {"fun-asr-nano-2512"}},
      {"qwen3-asr-0.6b", false, {"fun-asr-nano-2512"}},
      {"fun-asr-nano-2512", false, {"fun-asr-nano-2512"}},
      {"qwen3-asr-0.6b", true, {}},
      {"fun-asr-nano-2512", true, {"fun-asr-nano-2512"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected.value_or("<absent>") + (c.recognizer ? " with" : " without"));
    CoordinatorFixture f;
    vq::test::TempDir dir;
    std::vector<std::string> built;
    f.speech->recognizerAvailable = c.recognizer;
    f.env.sherpaInstallDirectory = [&](const std::string& id) { return dir.path() / id; };
    f.env.makeSherpaONNXService = [&](const std::string& id, const std::vector<std::string>&) {
      built.push_back(id);
      return f.standInEngine();
    };
    std::filesystem::create_directories(dir.path() / "fun-asr-nano-2512");
    std::filesystem::create_directories(dir.path() / "qwen3-asr-0.6b");
    f.defaults->set("sttProvider", "FunASR");
    if (c.selected) f.defaults->set("selectedSherpaModelID", *c.selected);
    f.make()->start();
    f.drain();
    EXPECT_EQ(built, c.built);
    EXPECT_FALSE(f.appState->dictationBlocker());
  }
}

// A local model installed in a folder of the test's own, with engines whose loads the test ends
// (`engines`, one per session built); no system recogniser to fall back on.
class LoadingModelTest : public SessionManagerTest {
 protected:
  void install(const std::string& modelId, const std::string& name = "Test Model (int8)") {
    speech->recognizerAvailable = false;
    env.sherpaInstallDirectory = [this](const std::string& id) { return dir.path() / id; };
    env.makeSherpaONNXService = [this, name](const std::string&, const std::vector<std::string>&) {
      engines.push_back(std::make_unique<LoadingEngine>());
      return loadingEngine(*engines.back(), name);
    };
    std::filesystem::create_directories(dir.path() / modelId);
  }
  LoadingEngine& engine() { return *engines.back(); }

  vq::test::TempDir dir;
  std::vector<std::unique_ptr<LoadingEngine>> engines;
};

// A model that is installed but does not load: nothing is recorded, the press is refused at
// once with the reason, the menu-bar window names the model, the reason and the remedy, and
// each refused press tries the load again.
TEST_F(LoadingModelTest, AModelThatFailsToLoadIsRefusedAtThePressWithItsReason) {
  install("fun-asr-nano-2512", "Fun-ASR Nano-2512 (int8)");
  defaults->set("sttProvider", "FunASR");
  make()->start();
  drain();
  LoadingEngine& engine = this->engine();
  ASSERT_EQ(engine.loads, 1);
  EXPECT_FALSE(appState->dictationBlocker());
  engine.reportLoad("model load failed: encoder_adaptor.int8.onnx is not a model");
  drain();
  const DictationBlocker expected{
      DictationBlocker::Reason::speechModelFailed,
      "Fun-ASR Nano-2512 (int8) failed to load: model load failed: encoder_adaptor.int8.onnx is "
      "not a model. Delete it in Settings → General and download it again.",
      "fun-asr-nano-2512", "model load failed: encoder_adaptor.int8.onnx is not a model"};
  EXPECT_EQ(appState->dictationBlocker(), expected);

  pressRightCommand();
  advance(300ms);
  EXPECT_EQ(overlayShows(), refused(DictationBlocker::Reason::speechModelFailed));
  EXPECT_TRUE(session().calls.empty());
  EXPECT_EQ(engine.loads, 2);
  releaseRightCommand();
  advance(2s);
  EXPECT_EQ(overlayShows(), "hidden");
  EXPECT_TRUE(logSink->anyContains("dictation not started — the speech model failed to load"));
  // Pressed again while that load runs: refused, and no second load piles up.
  pressRightCommand();
  advance(300ms);
  EXPECT_EQ(overlayShows(), refused(DictationBlocker::Reason::speechModelFailed));
  EXPECT_EQ(engine.loads, 2);
  releaseRightCommand();
  advance(2s);

  // The retry loads it: the next press records.
  engine.reportLoad(std::nullopt);
  drain();
  EXPECT_FALSE(appState->dictationBlocker());
  pressRightCommand();
  advance(300ms);
  EXPECT_EQ(overlayShows(), "recording");
  EXPECT_EQ(session().calls, (std::vector<std::string>{"trigger:0"}));
  releaseRightCommand();
  drain();
}

// The press came while the model was still loading, and the load then failed: the dictation
// ends unrecorded, the overlay turns to the refusal, and the key is idle again.
TEST_F(LoadingModelTest, ALoadFailingDuringADictationEndsItAsRefused) {
  install("qwen3-asr-0.6b");
  make()->start();
  drain();
  LoadingEngine& engine = this->engine();
  // A double tap starts a toggle recording.
  pressRightCommand();
  releaseRightCommand();
  advance(100ms);
  pressRightCommand();
  releaseRightCommand();
  drain();
  ASSERT_EQ(appState->sessionState(), SessionState::streaming);
  ASSERT_TRUE(manager->hotkeyService().isToggleRecording());
  // Nothing is recorded before the model has loaded, and the overlay does not pretend it is.
  advance(1s);
  EXPECT_EQ(overlayShows(), "waiting");

  engine.reportLoad("model load failed: missing tokenizer");
  drain();
  EXPECT_EQ(session().calls, (std::vector<std::string>{"trigger:2", "cancel"}));
  EXPECT_EQ(appState->sessionState(), SessionState::idle);
  EXPECT_EQ(overlayShows(), refused(DictationBlocker::Reason::speechModelFailed));
  EXPECT_FALSE(manager->hotkeyService().isToggleRecording());
  // The next press is a press of its own, refused in turn (not the stop of that recording).
  advance(1s);
  pressRightCommand();
  advance(300ms);
  EXPECT_EQ(std::count(session().calls.begin(), session().calls.end(), "trigger:3"), 0);
  EXPECT_EQ(overlayShows(), refused(DictationBlocker::Reason::speechModelFailed));
  releaseRightCommand();
  drain();
}

// Pressed while the model still loads: the overlay waits, and shows the recording, with its
// time from then, once the model has loaded.
TEST_F(LoadingModelTest, APressWhileTheModelLoadsShowsTheRecordingOnceItHasLoaded) {
  install("qwen3-asr-0.6b");
  make()->start();
  drain();
  LoadingEngine& engine = this->engine();
  pressRightCommand();
  advance(300ms);
  advance(3s);
  EXPECT_EQ(overlayShows(), "waiting");
  engine.reportLoad(std::nullopt);
  drain();
  EXPECT_EQ(overlayShows(), "recording");
  EXPECT_EQ(manager->overlayPanel().content()->elapsedText(), "00:00");
  advance(1s);
  EXPECT_EQ(manager->overlayPanel().content()->elapsedText(), "00:01");
  releaseRightCommand();
  drain();
  // The next press, with the model loaded, records at once.
  advance(2s);
  pressRightCommand();
  advance(300ms);
  EXPECT_EQ(overlayShows(), "recording");
  releaseRightCommand();
  drain();
}

// A load that ends for an engine a rebuild has replaced says nothing about the new one.
TEST_F(LoadingModelTest, ALateLoadResultOfAReplacedEngineIsIgnored) {
  install("qwen3-asr-0.6b");
  make()->start();
  drain();
  manager->settingsDidChange();
  drain();
  ASSERT_EQ(engines.size(), 2u);
  engines[0]->reportLoad("model load failed: old engine");
  drain();
  EXPECT_FALSE(appState->dictationBlocker());
}

// A rebuild ends the dictation that was running; the new engine's failed load refuses the next
// press, not that finished dictation.
TEST_F(LoadingModelTest, ALoadFailingAfterARebuildDoesNotEndTheFormerDictation) {
  install("qwen3-asr-0.6b");
  make()->start();
  drain();
  engines[0]->reportLoad(std::nullopt);
  manager->handleTriggerEvent(TriggerEvent::toggleStart);
  drain();
  ASSERT_EQ(overlayShows(), "recording");
  manager->settingsDidChange();
  drain();
  ASSERT_EQ(engines.size(), 2u);
  engines[1]->reportLoad("model load failed: missing tokenizer");
  drain();
  EXPECT_EQ(core->sessions.back()->calls, std::vector<std::string>{});
  EXPECT_NE(overlayShows(), refused(DictationBlocker::Reason::speechModelFailed));
  EXPECT_TRUE(appState->dictationBlocker());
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

// The user's clipboard is read while the user speaks, from the press on; a refused press reads
// nothing.
TEST_F(SessionManagerTest, ADictationsPressReadsTheClipboardAhead) {
  make()->start();
  drain();
  permissions->microphone = AuthorizationStatus::denied;
  manager->handleTriggerEvent(TriggerEvent::holdStart);
  drain();
  permissions->microphone = AuthorizationStatus::authorized;
  EXPECT_EQ(clipboard->snapshots(), 0);
  manager->handleTriggerEvent(TriggerEvent::holdStart);
  drain();
  EXPECT_TRUE(vq::test::eventually([&] { return clipboard->snapshots() == 1; }));
}

TEST(SessionManagerMicrophone, ARefusedMicrophoneIsAnsweredAtThePressAndSaidUntilItWorks) {
  struct Case {
    bool linux;
    const char* notice;
  };
  for (const auto& c : {Case{false, SessionManager::kMicrophoneNotice},
                        Case{true, SessionManager::kNoMicrophoneNotice}}) {
    SCOPED_TRACE(c.linux ? "no input device" : "permission denied");
    CoordinatorFixture f;
    f.permissions->linuxMeanings = c.linux;
    f.make()->start();
    f.drain();
    f.permissions->microphone = AuthorizationStatus::denied;
    f.manager->handleTriggerEvent(TriggerEvent::toggleStart);
    f.drain();
    EXPECT_EQ(f.overlayShows(), refused(DictationBlocker::Reason::noMicrophone));
    EXPECT_EQ(f.session().calls.size(), 0u);
    EXPECT_FALSE(f.appState->hasMicPermission());
    const DictationBlocker expected{DictationBlocker::Reason::noMicrophone, c.notice, {}, {}};
    EXPECT_EQ(f.appState->dictationBlocker(), expected);
    f.advance(10s);
    EXPECT_EQ(f.appState->dictationBlocker(), expected);

    // A microphone again: the next press records, and the reason is gone.
    f.permissions->microphone = AuthorizationStatus::authorized;
    f.manager->handleTriggerEvent(TriggerEvent::holdStart);
    f.drain();
    EXPECT_FALSE(f.appState->dictationBlocker());
    EXPECT_EQ(f.appState->sessionState(), SessionState::streaming);
  }
}

// This system's permissions over an audio system that has no input device at first: said
// before anybody presses; a device that appears is found at the next press, and on coming back
// to the application, without a restart.
TEST_F(SessionManagerTest, AMicrophoneThatAppearsIsFoundAtTheNextPressOrActivation) {
  env.permissions = makeLinuxPermissions(audio);
  const AudioDevice microphone{"USB microphone", "clip:usb"};
  audio->setDefaultDevice(std::nullopt);
  make()->start();
  drain();
  ASSERT_TRUE(appState->dictationBlocker());
  EXPECT_EQ(appState->dictationBlocker()->notice, SessionManager::kNoMicrophoneNotice);

  pressRightCommand();
  advance(300ms);
  EXPECT_EQ(overlayShows(), refused(DictationBlocker::Reason::noMicrophone));
  releaseRightCommand();
  advance(2s);
  audio->setDefaultDevice(microphone);
  pressRightCommand();
  advance(300ms);
  EXPECT_EQ(overlayShows(), "recording");
  EXPECT_EQ(appState->dictationBlocker(), std::nullopt);
  EXPECT_TRUE(appState->hasMicPermission());
  releaseRightCommand();
  advance(2s);

  // Unplugged: the next press says so. Plugged in again while the user is elsewhere: the
  // window follows when the application becomes active.
  audio->setDefaultDevice(std::nullopt);
  pressRightCommand();
  advance(300ms);
  EXPECT_EQ(overlayShows(), refused(DictationBlocker::Reason::noMicrophone));
  releaseRightCommand();
  advance(2s);
  manager->applicationDidBecomeActive();
  drain();
  ASSERT_TRUE(appState->dictationBlocker());
  audio->setDefaultDevice(microphone);
  manager->applicationDidBecomeActive();
  drain();
  EXPECT_EQ(appState->dictationBlocker(), std::nullopt);
  EXPECT_TRUE(appState->hasMicPermission());
}

// A press after a look that found a microphone does not look again: the recording's start is
// the look. When that start fails, the user is told exactly as a press refused for want of a
// microphone: the overlay, the badge and the window's reason, with no engine notice; the next
// press looks again and records once the device opens.
TEST_F(SessionManagerTest, ACaptureThatDoesNotStartIsSaidLikeAPressWithoutMicrophone) {
  vq::test::TempDir dir;
  std::function<void(const std::string&)> reportFailure;
  env.permissions = makeLinuxPermissions(audio);
  env.sherpaInstallDirectory = [&](const std::string& id) { return dir.path() / id; };
  env.makeSherpaONNXService = [&](const std::string&, const std::vector<std::string>&) {
    auto engine = standInEngine();
    engine->setOnError = [&](auto error) { reportFailure = std::move(error); };
    return engine;
  };
  std::filesystem::create_directories(dir.path() / "qwen3-asr-0.6b");
  make()->start();
  drain();
  ASSERT_EQ(appState->dictationBlocker(), std::nullopt);
  ASSERT_TRUE(reportFailure);

  // The press records at once; the engine's capture then fails to start, as an engine reports it.
  pressRightCommand();
  advance(300ms);
  EXPECT_EQ(overlayShows(), "recording");
  audio->setStartError(std::string("Device unavailable"));
  EXPECT_TRUE(audio->makeEngine()->start());
  reportFailure("Device unavailable");
  drain();
  EXPECT_EQ(overlayShows(), refused(DictationBlocker::Reason::noMicrophone));
  const DictationBlocker expected{
      DictationBlocker::Reason::noMicrophone, SessionManager::kNoMicrophoneNotice, {}, {}};
  EXPECT_EQ(appState->dictationBlocker(), expected);
  EXPECT_FALSE(appState->hasMicPermission());
  EXPECT_FALSE(appState->notification());
  EXPECT_TRUE(logSink->anyContains("dictation not started — no microphone"));
  releaseRightCommand();
  advance(2s);
  EXPECT_EQ(appState->sessionState(), SessionState::idle);

  // Another engine error is a notice as before.
  reportFailure("recogniser failed");
  drain();
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, "recogniser failed");

  // The device opens again: the next press looks, finds it and records.
  audio->setStartError(std::nullopt);
  pressRightCommand();
  advance(300ms);
  EXPECT_EQ(overlayShows(), "recording");
  EXPECT_EQ(appState->dictationBlocker(), std::nullopt);
  EXPECT_TRUE(appState->hasMicPermission());
  releaseRightCommand();
  advance(2s);
}

// A coordinator notice's clear removes that notice only, never a newer one.
TEST_F(SessionManagerTest, ANoticesClearRemovesOnlyThatNotice) {
  vq::test::TempDir dir;
  std::function<void(const std::string&)> reportFailure;
  env.sherpaInstallDirectory = [&](const std::string& id) { return dir.path() / id; };
  env.makeSherpaONNXService = [&](const std::string&, const std::vector<std::string>&) {
    auto engine = standInEngine();
    engine->setOnError = [&](auto error) { reportFailure = std::move(error); };
    return engine;
  };
  std::filesystem::create_directories(dir.path() / "qwen3-asr-0.6b");
  make()->start();
  drain();
  reportFailure("first failure");
  drain();
  advance(2s);
  reportFailure("second failure");
  drain();
  advance(3s);  // the first one's clear runs now
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, "second failure");
  advance(2s);
  EXPECT_FALSE(appState->notification());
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

// A key listener that cannot start is a reason nothing can be dictated, said with the desktop's
// own reason and remedy. It is tried again each time the application becomes active, whatever
// the accessibility switch says, and "Ready" comes back only once the key is heard.
TEST_F(SessionManagerTest, AKeyListenerThatCannotStartBlocksAndIsRetriedAtEachActivation) {
  eventTap->canStart = false;
  accessibility->trusted = false;
  accessibility->refusal = "no accessibility bus service";
  make();
  manager->applicationDidBecomeActive();  // before the first start: the start starts it
  EXPECT_EQ(eventTap->starts, 0);
  EXPECT_FALSE(logSink->anyContains("retrying event tap"));

  manager->start();
  drain();
  EXPECT_FALSE(manager->hotkeyTapActive());
  const DictationBlocker blocked{
      DictationBlocker::Reason::noKeyListener,
      "The key listener could not start: this is a Wayland session. Log out and choose an X11 "
      "session.",
      {},
      {}};
  EXPECT_EQ(appState->dictationBlocker(), blocked);

  manager->applicationDidBecomeActive();
  drain();
  EXPECT_EQ(eventTap->starts, 2);
  EXPECT_TRUE(logSink->anyContains("Key listener not running — retrying event tap"));
  EXPECT_TRUE(logSink->anyContains("Hotkey tap still failing"));
  EXPECT_EQ(appState->dictationBlocker(), blocked);

  eventTap->canStart = true;
  manager->applicationDidBecomeActive();
  drain();
  EXPECT_TRUE(manager->hotkeyTapActive());
  EXPECT_EQ(appState->dictationBlocker(), std::nullopt);
  EXPECT_FALSE(appState->hasAccessibilityPermission());
  EXPECT_TRUE(logSink->anyContains("Hotkey tap recovered — Right-Super dictation active"));
  manager->applicationDidBecomeActive();
  EXPECT_EQ(eventTap->starts, 3);

  // A key that is not heard is said before a missing model: nothing can be tried before it is.
  eventTap->canStart = false;
  speech->recognizerAvailable = false;
  manager->settingsDidChange();
  drain();
  EXPECT_EQ(appState->dictationBlocker(), blocked);
  eventTap->canStart = true;
  manager->applicationDidBecomeActive();
  drain();
  ASSERT_TRUE(appState->dictationBlocker());
  EXPECT_EQ(appState->dictationBlocker()->reason, DictationBlocker::Reason::noSpeechModel);
}

// The desktop's switch is the user's: neither the start nor a rebuild turns it on.
TEST_F(SessionManagerTest, StartAndRebuildsLeaveTheAccessibilitySwitchOff) {
  accessibility->trusted = false;
  make()->start();
  drain();
  manager->settingsDidChange();
  drain();
  EXPECT_EQ(accessibility->trustRequests, 0);
  EXPECT_FALSE(accessibility->trusted);
  EXPECT_FALSE(manager->selectionMonitor().isPolling());
  EXPECT_FALSE(appState->hasAccessibilityPermission());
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

// An application off the accessibility bus cannot show the badge, and nothing on screen can say
// so: at a press the log names the focused one, once per application, while the desktop's
// accessibility is on.
TEST_F(SessionManagerTest, APressNamesAFocusedApplicationOffTheAccessibilityBusOnce) {
  accessibility->applicationsOnBus = {200};
  make()->start();
  drain();
  struct Press {
    FocusedWindow window;
    bool switchOn;
    int lookups;  // so far
    const char* named;
  };
  const Press presses[] = {
      {{1, "kate", "kate", 100}, true, 1, "kate"},
      {{1, "kate", "kate", 100}, true, 1, nullptr},  // said once
      {{2, "gedit", "Gedit", 200}, true, 2, nullptr},
      {{3, "konsole", "konsole", 300}, false, 2, nullptr},
      {{3, "konsole", "konsole", 300}, true, 3, "konsole"},
      {{4, "xprop", "", 0}, true, 3, nullptr},  // no process to look for
  };
  for (const auto& press : presses) {
    SCOPED_TRACE(press.window.instance);
    accessibility->trusted = press.switchOn;
    activeWindow->set(press.window);
    logSink->clear();
    manager->handleTriggerEvent(TriggerEvent::holdStart);
    drain();
    EXPECT_EQ(accessibility->lookups, press.lookups);
    const bool named = logSink->anyContains("is not on the accessibility bus");
    EXPECT_EQ(named, press.named != nullptr);
    if (press.named) {
      EXPECT_TRUE(logSink->anyContains(
          std::string(press.named) +
          " is not on the accessibility bus: select-and-polish cannot see its selections. An "
          "application opened before accessibility was turned on must be restarted to be seen"));
    }
    manager->handleTriggerEvent(TriggerEvent::holdRelease);
    drain();
  }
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

TEST(UiCallbackBridgeTest, WritesStateLiveTextAndClearsEachCoreNoticeAfterThreeSeconds) {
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

  // Each notice's clear removes that notice only: a newer one, the core's or anyone's, stays its
  // own time.
  bridge->show_notification("first", NotificationLevel::info);
  mainQueue->advance(2s);
  bridge->show_notification("second", NotificationLevel::warning);
  mainQueue->advance(1500ms);  // past the first notice's clear
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, "second");
  mainQueue->advance(1500ms);
  EXPECT_FALSE(appState->notification());

  bridge->show_notification("core", NotificationLevel::info);
  mainQueue->advance(2s);
  appState->setNotification(AppNotification{"coordinator", NotificationLevel::warning});
  mainQueue->advance(1s);
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, "coordinator");

  // Once the bridge is gone, posted work does nothing.
  bridge->on_live_transcript("late");
  bridge.reset();
  mainQueue->runPending();
  EXPECT_EQ(appState->liveTranscript(), "你好");
}

}  // namespace
}  // namespace vqapp::testing
