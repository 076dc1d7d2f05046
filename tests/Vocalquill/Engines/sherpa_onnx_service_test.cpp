/*
 * Runs the speech engine through loading, dictation and stopping, with a fake session in place of
 * the recogniser and a recorded clip in place of the microphone. The fixture's session factory
 * notes what the engine asks for and then answers, fails or holds back, as the test has set it.
 * Engine work is posted to a manual main queue, so a test decides when a load or a start task runs
 * and can act in between. Stopping waits for work on that queue, which is why it goes to a second
 * thread while the test's thread pumps. Transcripts, errors and load reports end up in the
 * fixture's lists.
 */
#include "Vocalquill/Engines/sherpa_onnx_service.hpp"

#include <sys/fsuid.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "Vocalquill/Engines/model_folder_check.hpp"
#include "Vocalquill/Platform/Common/clip_audio_system.hpp"
#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "tests/Vocalquill/Engines/fake_local_sessions.hpp"
#include "tests/Vocalquill/Engines/model_fixtures.hpp"

namespace vqapp {
namespace {

namespace fs = std::filesystem;

using testing::FakeSherpaSession;

// A clip of `seconds` at `rate` with `channels` channels, every sample 0.25.
AudioBuffer clip(double rate, std::uint32_t channels, double seconds) {
  // The samples are stored per channel, one vector each. At 48000 Hz one second gives 48000 frames
  // in each vector; a fraction of a frame is cut off.
  AudioBuffer b;
  b.format = {rate, channels};
  b.frameLength = static_cast<std::uint32_t>(rate * seconds);
  b.frameCapacity = b.frameLength;
  b.channels.assign(channels, std::vector<float>(b.frameLength, 0.25f));
  return b;
}

// The engine's handlers and the session factory capture the fixture, so its lists receive what any
// engine of the test reports.
class SherpaEngine : public ::testing::Test {
 protected:
  SherpaEngine() {
    // Voice-activity model present: no download.
    app.temp().write("data/Vocalquill/models/sherpa-onnx/silero_vad.onnx", "model");
    // Every model gets its files, so the folder check before a load passes and a test may pick any
    // model or break one on purpose.
    for (auto model : kAllSherpaONNXModels) testing::installModelFiles(app, model);
    env.main = main;
    env.defaults = defaults;
    env.audio = audio;
    env.vadModels.http = std::make_shared<CurlHttp>();
    // Nothing is fetched from here as long as the voice-activity file exists. The test that
    // removes the file sets a server of its own.
    env.vadModels.sources.modelReleaseLocation = "http://127.0.0.1:9/unused";
    // The request is noted before the outcome is chosen, so held and failed loads count in configs
    // as well. Holding takes precedence over failing.
    env.makeSession = [this](const SttConfig& config, std::shared_ptr<SttPartialCallback> callback,
                             std::function<void(SherpaONNXService::SessionResult)> done) {
      configs.push_back(config);
      callbacks.push_back(callback);
      if (holdCreation) {
        heldCreations.push_back(done);
        return;
      }
      if (failCreation) {
        // The answer is posted and not given at once, so the engine gets it after its own call has
        // returned, when the queue is run.
        main->async([done] {
          done(SherpaONNXService::SessionResult(std::make_exception_ptr(
              FfiSherpaError{FfiSherpaError::Failure{"model load failed: missing tokens"}})));
        });
        return;
      }
      // Takes the session pointer at the time of the request, so the answer is the same even if
      // the field changes before the queue runs.
      main->async([done, s = session] { done(SherpaONNXService::SessionResult(s)); });
    };
  }

  // Without a load listener, a dictation that finds no model reports through onError. Tests for
  // the other behaviour use makeListenedEngine.
  std::shared_ptr<SherpaONNXService> makeEngine(
      SherpaONNXModel model = SherpaONNXModel::qwen3ASR_0_6B) {
    auto engine = SherpaONNXService::create(model, {"Vocalquill", "sherpa"}, std::nullopt, env);
    engine->onSegmentTranscript = [this](const std::string& t) { segments.push_back(t); };
    engine->onPartialTranscript = [this](const std::string& t) { partials.push_back(t); };
    engine->onError = [this](const std::string& e) { errors.push_back(e); };
    return engine;
  }
  // An engine whose every load's end goes to `loads`, as the coordinator listens.
  std::shared_ptr<SherpaONNXService> makeListenedEngine() {
    auto engine = makeEngine();
    // An empty value means that the load succeeded; otherwise it holds the reason for the user.
    engine->onLoadResult = [this](const std::optional<std::string>& failure) {
      loads.push_back(failure);
    };
    return engine;
  }

  // stop_streaming on a thread of its own (the session queue) while this thread runs the main
  // queue, as in the application.
  FinalTranscript stop(SherpaONNXService& engine) {
    // Stopping blocks until work on the main queue is done. Called on the thread that pumps the
    // queue, it would wait for itself.
    auto result = std::async(std::launch::async, [&] { return engine.stop_streaming(); });
    EXPECT_TRUE(testing::pumpUntil(*main, [&] {
      // A wait of zero seconds only asks whether the result is there, so the pump is never held
      // up.
      return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    return result.get();
  }

  testing::ScopedAppFolder app;
  std::shared_ptr<testing::ManualQueue> main = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<testing::MemoryDefaults> defaults = std::make_shared<testing::MemoryDefaults>();
  // Manual delivery means that buffers arrive only when a test calls pump, not at the pace of a
  // clock.
  std::shared_ptr<ClipAudioSystem> audio =
      std::make_shared<ClipAudioSystem>(clip(48000, 2, 1.0), ClipAudioSystem::Delivery::manual);
  std::shared_ptr<FakeSherpaSession> session = std::make_shared<FakeSherpaSession>(main);
  SherpaONNXService::Environment env;
  std::vector<SttConfig> configs;
  std::vector<std::shared_ptr<SttPartialCallback>> callbacks;
  std::vector<std::function<void(SherpaONNXService::SessionResult)>> heldCreations;
  bool failCreation = false;
  // While set, a load stays open until the test calls the stored function, which allows several
  // loads to be in flight and to end in a chosen order.
  bool holdCreation = false;
  std::vector<std::string> segments, partials;
  std::vector<std::string> errors;
  std::vector<std::optional<std::string>> loads;
  testing::ScopedMemoryLog log;
};

TEST_F(SherpaEngine, PreloadBuildsTheSessionFromTheModelAndVoiceActivitySettings) {
  // Stored before the engine is made and loaded, so the value is in place whenever the engine
  // reads it.
  defaults->set("sileroMinSilence", 0.7);
  auto engine = makeEngine(SherpaONNXModel::funASR_Nano_2512);
  engine->preload();
  main->runPending();
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].modelDir, installDirectory(SherpaONNXModel::funASR_Nano_2512).string());
  EXPECT_EQ(configs[0].numThreads, 4u);
  EXPECT_EQ(configs[0].provider, SttProviderKind::funAsrNano);
  ASSERT_TRUE(configs[0].vadConfig);
  auto& silero = std::get<VadConfig::silero>(configs[0].vadConfig->value);
  EXPECT_EQ(silero.modelPath, sileroVadModelURL().string());
  // The comparison with 0.7f is exact. The setting is a double, so it must have been narrowed to
  // float on its way into the configuration.
  EXPECT_EQ(silero.minSilenceDuration, 0.7f);
  EXPECT_TRUE(log->anyContains("sherpa preload provider=funAsrNano model=fun-asr-nano-2512"));
  EXPECT_TRUE(log->anyContains("sherpa preload ok"));

  engine->preload();  // a session exists: nothing more is created
  main->runPending();
  EXPECT_EQ(configs.size(), 1u);
}

TEST_F(SherpaEngine, DictationConvertsToSixteenKilohertzMonoAndReturnsTheFinalText) {
  auto engine = makeEngine();
  engine->preload();
  main->runPending();
  // Sets the answer for the final pass in advance, since the stop asks for it from another thread.
  session->script(FakeSherpaSession::Finalize::answer, "你好世界");

  engine->start_streaming(RecordingMode::toggle);
  main->runPending();  // the start task: options, capture
  ASSERT_EQ(session->optsSet().size(), 1u);
  EXPECT_EQ(session->optsSet()[0].hotwords, (std::vector<std::string>{"Vocalquill", "sherpa"}));
  EXPECT_EQ(session->optsSet()[0].sampleRate, 16000u);
  EXPECT_FALSE(session->optsSet()[0].languageHint);

  // 48000 divided by 4096 is 11.7, so there are eleven full buffers and a last one of 2944 frames.
  // Each must reach the session as one push, the short one included.
  EXPECT_EQ(audio->pump(), 12u);  // one second at 48 kHz in 4096-frame buffers
  EXPECT_EQ(session->pushCount(), 12u);
  // One second of audio arrives as (about) one second at 16 kHz, still at the input's level.
  EXPECT_NEAR(static_cast<double>(session->pushed().size()), 16000.0, 400.0);
  // Sample 8000 lies in the middle, away from the converter's start and end. Both channels hold
  // 0.25, so averaging them keeps 0.25, while adding them would give 0.5.
  EXPECT_NEAR(session->pushed()[8000], 0.25f, 0.01f);

  // A segment reported by the core meanwhile goes straight to the coordinator.
  callbacks[0]->on_segment_transcript("第一段");
  EXPECT_EQ(segments, std::vector<std::string>{"第一段"});

  auto final = stop(*engine);
  EXPECT_EQ(final.text, "你好世界");
  EXPECT_EQ(final.language, std::optional<std::string>(""));
  EXPECT_FALSE(audio->anyEngineRunning());
  EXPECT_TRUE(log->anyContains("sherpa startStreaming mode=toggle"));
  EXPECT_TRUE(log->anyContains("sherpa finalize elapsed="));
  // The final text has four characters but twelve bytes in UTF-8, so the logged count is one of
  // characters.
  EXPECT_TRUE(log->anyContains("count=4"));
  EXPECT_FALSE(log->anyContains("你好"));  // transcribed text stays private
}

TEST_F(SherpaEngine, FunAsrNanoGetsNoHotwords) {
  auto engine = makeEngine(SherpaONNXModel::funASR_Nano_2512);
  // The same words are given to both engines, so the difference comes from the model. No load is
  // needed to work out the options.
  EXPECT_TRUE(engine->makeInferenceOpts().hotwords.empty());
  EXPECT_EQ(makeEngine()->makeInferenceOpts().hotwords,
            (std::vector<std::string>{"Vocalquill", "sherpa"}));
}

TEST_F(SherpaEngine, FailedOrEmptyFinalizeFallsBackToTheLastPartial) {
  auto engine = makeEngine();
  engine->preload();
  main->runPending();
  engine->start_streaming(RecordingMode::pushToTalk);
  main->runPending();
  callbacks[0]->on_partial("");  // ignored
  callbacks[0]->on_partial("部分");
  EXPECT_EQ(partials, std::vector<std::string>{"部分"});

  session->script(FakeSherpaSession::Finalize::fail);
  // The recogniser's error does not cost the user the dictation: the last non-empty partial is
  // returned, and the error is reported separately.
  EXPECT_EQ(stop(*engine).text, "部分");
  EXPECT_TRUE(log->anyContains(
      "sherpa finalize failed: inference failed: boom — falling back to last partial"));
  EXPECT_EQ(errors, std::vector<std::string>{"inference failed: boom"});

  // The next dictation starts with no partial; an empty finalize gives the empty text.
  engine->start_streaming(RecordingMode::pushToTalk);
  main->runPending();
  session->script(FakeSherpaSession::Finalize::answer, "");
  // The partial of the first dictation must be gone by now. If it had survived the new start, a
  // fallback on the empty answer would bring back old text.
  EXPECT_EQ(stop(*engine).text, "");
}

TEST_F(SherpaEngine, FinalizePastTheLimitIsAbandonedAndItsLateTextDiscarded) {
  // Has to be set before the engine is made, because the environment is handed over at creation.
  env.finalizeLimit = std::chrono::milliseconds(50);
  auto engine = makeEngine();
  engine->preload();
  main->runPending();
  engine->start_streaming(RecordingMode::toggle);
  main->runPending();
  callbacks[0]->on_partial("最後");
  session->script(FakeSherpaSession::Finalize::never);
  EXPECT_EQ(stop(*engine).text, "最後");
  EXPECT_TRUE(
      log->anyContains("sherpa finalize timed out after 5s — falling back to last partial"));
  // Answers the final pass after the stop has returned. The engine must take that without harm,
  // although nobody waits for the text any more.
  session->releaseHeld("late");
  main->runPending();  // the late answer lands nowhere
}

TEST_F(SherpaEngine, StopBeforeTheStartTaskRanStartsNoCapture) {
  auto engine = makeEngine();
  engine->preload();
  main->runPending();
  // The queue is deliberately not run after this, so the start task is still waiting when the stop
  // arrives.
  engine->start_streaming(RecordingMode::toggle);
  // The stop gets as far as queueing its final pass behind the start task before the main
  // queue runs anything.
  auto stopped = std::async(std::launch::async, [&] { return engine->stop_streaming(); });
  while (main->pendingCount() < 2) std::this_thread::yield();
  // Two tasks are pending now, and they run in order: the start task sees that the dictation has
  // ended and gives up, then the final pass lets the stop return.
  ASSERT_TRUE(testing::pumpUntil(*main, [&] {
    return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(stopped.get().text, "");
  // No audio engine was even created, so the microphone is not opened for a dictation that is
  // already over.
  EXPECT_EQ(audio->enginesMade(), 0);
  EXPECT_TRUE(
      log->anyContains("sherpa startStreaming aborted — already stopped before tap started"));
}

TEST_F(SherpaEngine, ModelThatFailsToLoadLeavesEveryDictationEmpty) {
  failCreation = true;
  auto engine = makeEngine();
  engine->preload();
  main->runPending();
  EXPECT_TRUE(log->anyContains("sherpa preload failed: model load failed: missing tokens"));

  engine->start_streaming(RecordingMode::pushToTalk);
  main->runPending();
  EXPECT_EQ(configs.size(), 2u);  // the start task tried again
  EXPECT_TRUE(log->anyContains("sherpa startStreaming aborted — session not available"));
  EXPECT_TRUE(log->anyContains("sherpa on_error: Sherpa model failed to load"));
  // The failed preload alone reports no error here. Only the start, which the user is waiting for,
  // produces one.
  EXPECT_EQ(errors, std::vector<std::string>{"Sherpa model failed to load"});
  // Stopping must return at once with empty text even though there is no session that could
  // answer.
  EXPECT_EQ(stop(*engine).text, "");
  EXPECT_TRUE(log->anyContains("sherpa stopStreaming with no active session"));
  EXPECT_EQ(audio->enginesMade(), 0);
}

// With a listener for its loads, each load says how it ended and why, and a start that finds
// no model leaves the reason to that report instead of a second, vaguer error.
TEST_F(SherpaEngine, EachLoadReportsHowItEnded) {
  failCreation = true;
  auto engine = makeListenedEngine();
  engine->preload();
  main->runPending();
  engine->start_streaming(RecordingMode::pushToTalk);
  main->runPending();
  // In the user's words; the loader's own text is in the log.
  const std::optional<std::string> reason{modelFilesUnusable(StandardLogSink::shownStoreFile())};
  // Two reports for two loads: one from the preload, one from the retry made by the start task.
  EXPECT_EQ(loads, (std::vector<std::optional<std::string>>{reason, reason}));
  EXPECT_TRUE(log->anyContains("sherpa preload failed: model load failed: missing tokens"));
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(log->anyContains("sherpa on_error: Sherpa model failed to load"));
  EXPECT_EQ(stop(*engine).text, "");

  // The factory reads the flag at each request, so the same engine can recover on its next load.
  failCreation = false;
  engine->preload();
  main->runPending();
  EXPECT_EQ(loads.back(), std::nullopt);
  // Loaded: a further preload loads nothing and reports nothing.
  engine->preload();
  main->runPending();
  // Two failures and one success; the last preload adds nothing.
  EXPECT_EQ(loads.size(), 3u);
}

// A folder the loader could not use is named before anything is loaded: the first file missing,
// not a file, or unreadable.
TEST_F(SherpaEngine, ABrokenModelFolderIsNamedWithoutALoad) {
  const fs::path folder = installDirectory(SherpaONNXModel::qwen3ASR_0_6B);
  struct Case {
    std::function<void()> breakIt;
    std::string reason;
  };
  // The damage adds up from case to case. In the second one vocab.json is still missing, yet the
  // decoder is named, so the check comes to the decoder first and reports only the first problem.
  const std::vector<Case> cases = {
      {[&] { fs::remove(folder / "tokenizer/vocab.json"); },
       "tokenizer/vocab.json is missing from its folder"},
      {[&] {
         // A folder under the file's name exists, so a check for mere existence would let it pass.
         fs::remove(folder / "decoder.int8.onnx");
         fs::create_directory(folder / "decoder.int8.onnx");
       },
       "decoder.int8.onnx in its folder is not a file"},
      {[&] { fs::remove_all(folder); }, "its folder " + folder.string() + " is missing"},
  };
  for (const auto& c : cases) {
    c.breakIt();
    // Only the reports are cleared. The list of requested sessions is kept, so the check for it
    // being empty covers the earlier cases too.
    loads.clear();
    auto engine = makeListenedEngine();
    engine->preload();
    main->runPending();
    EXPECT_EQ(loads, std::vector<std::optional<std::string>>{c.reason});
    EXPECT_TRUE(configs.empty());
    EXPECT_TRUE(log->anyContains("sherpa preload failed: " + c.reason));
  }
}

TEST(ModelFolderCheck, AFileThatCannotBeReadIsNamedWithTheReason) {
  testing::ScopedAppFolder app;
  const fs::path folder = installDirectory(SherpaONNXModel::funASR_Nano_2512);
  testing::installModelFiles(app, SherpaONNXModel::funASR_Nano_2512);
  EXPECT_EQ(modelFolderProblem(SherpaONNXModel::funASR_Nano_2512, folder), std::nullopt);
  fs::permissions(folder / "llm.int8.onnx", fs::perms::none);
  // Lets other users pass through the scratch folder. Otherwise the check would already fail on
  // the way to the file and give another reason.
  fs::permissions(app.temp().path(), fs::perms(0755));
  std::optional<std::string> problem;
  // The change of file access applies to the calling thread alone and ends with it. The join comes
  // before the result is read, so no further synchronisation is needed.
  std::thread([&] {
    // Root reads every file: the check runs with an ordinary user's file access (this thread
    // only).
    if (::geteuid() == 0) ::setfsuid(65534);
    problem = modelFolderProblem(SherpaONNXModel::funASR_Nano_2512, folder);
  }).join();
  EXPECT_EQ(problem, "llm.int8.onnx in its folder cannot be read (Permission denied)");
}

// A press while the model loads just after an install: two loads, one voice-activity download,
// and both sessions with voice activity.
TEST_F(SherpaEngine, TwoLoadsAtOnceFetchTheVoiceActivityModelOnceForBoth) {
  // Undoes what the fixture has put in place, so that both loads find the file missing and need
  // the download.
  fs::remove(sileroVadModelURL());
  testing::FileServer server;
  server.serve("/rel/silero_vad_v5.onnx", vq::test::read_file(VQ_SILERO_MODEL));
  env.vadModels.sources.modelReleaseLocation = server.origin() + "/rel";
  // Keeps both loads open. If the preload's session arrived first, the start task would find it
  // and have no reason to load.
  holdCreation = true;
  auto engine = makeEngine();
  engine->preload();
  engine->start_streaming(RecordingMode::pushToTalk);
  // The fetch takes real time outside the queue, so a single run of pending tasks would not be
  // enough.
  ASSERT_TRUE(testing::pumpUntil(*main, [&] { return configs.size() == 2; }));
  EXPECT_EQ(server.hits("/rel/silero_vad_v5.onnx"), 1);
  for (const auto& config : configs) {
    ASSERT_TRUE(config.vadConfig);
    EXPECT_EQ(std::get<VadConfig::silero>(config.vadConfig->value).modelPath,
              sileroVadModelURL().string());
  }
  EXPECT_FALSE(log->anyContains("VAD disabled"));
  // Completes both loads, which gives the waiting start task its session; the stop that follows
  // then ends the dictation in the usual way.
  for (auto& done : heldCreations) {
    done(SherpaONNXService::SessionResult(std::shared_ptr<SherpaOnnxSessionProtocol>(session)));
  }
  stop(*engine);
}

TEST_F(SherpaEngine, OfTwoConcurrentPreloadsTheFirstStoredSessionIsKept) {
  holdCreation = true;
  auto engine = makeEngine();
  engine->preload();
  engine->preload();
  main->runPending();
  ASSERT_EQ(heldCreations.size(), 2u);
  auto other = std::make_shared<FakeSherpaSession>(main);
  // The second request is answered first. Its session is the one to keep, and the later answer to
  // the first request must not replace it.
  heldCreations[1](
      SherpaONNXService::SessionResult(std::shared_ptr<SherpaOnnxSessionProtocol>(other)));
  heldCreations[0](
      SherpaONNXService::SessionResult(std::shared_ptr<SherpaOnnxSessionProtocol>(session)));
  engine->start_streaming(RecordingMode::toggle);
  main->runPending();
  // Options are set only on the session that the dictation uses, which shows which of the two was
  // kept.
  EXPECT_EQ(other->optsSet().size(), 1u);
  EXPECT_EQ(session->optsSet().size(), 0u);
  stop(*engine);
}

TEST_F(SherpaEngine, EngineIsReleasedEvenWhileTheCoreHoldsItsCallback) {
  auto engine = makeEngine();
  engine->preload();
  main->runPending();
  // The fixture's list still owns the callback given to the core. The engine can go only if that
  // callback holds no owning reference to it.
  std::weak_ptr<SherpaONNXService> weak = engine;
  engine.reset();
  EXPECT_TRUE(weak.expired());
  callbacks[0]->on_segment_transcript("ignored");  // the core calls a released engine: nothing
  EXPECT_TRUE(segments.empty());
}

TEST(SherpaEngineCapacity, TapBufferOutputCapacity) {
  // 4096 frames at 48000 Hz become 4096 * 16000 / 48000 = 1365.3 at 16 kHz; the fraction is
  // dropped and 64 spare frames are added. At 16000 Hz the count stays 4096 before the spare
  // frames.
  EXPECT_EQ(SherpaONNXService::outputCapacity(4096, 48000), 1365u + 64u);
  EXPECT_EQ(SherpaONNXService::outputCapacity(4096, 16000), 4096u + 64u);
}

}  // namespace
}  // namespace vqapp
