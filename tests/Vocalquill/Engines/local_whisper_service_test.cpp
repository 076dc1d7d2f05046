/*
 * Drives the local Whisper engine through whole dictations on fakes: a manual main queue, a clip
 * that moves only when pumped, a recogniser whose passes the test answers, and a detector stub.
 * The fixture puts them into one Environment, and makeEngine passes that to the engine and
 * collects its callbacks. A test then starts a dictation, pumps audio, advances the queue's clock,
 * answers the waiting pass and runs the queue again so that the answer arrives. Stopping blocks
 * its caller until the engine is done, so stop runs it on a second thread while the test's thread
 * keeps the queue moving.
 */
#include "Vocalquill/Engines/local_whisper_service.hpp"

#include <future>

#include <gtest/gtest.h>

#include "Vocalquill/Engines/whisper_model_store.hpp"
#include "Vocalquill/Platform/Common/clip_audio_system.hpp"
#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/scripted_whisper.hpp"
#include "tests/Vocalquill/Engines/model_fixtures.hpp"

namespace vqapp {
namespace {

using testing::ScriptedWhisper;

// At the default 16 kHz mono no converter is needed, so sample counts in the tests equal clip
// frames: one pumped buffer is 4096 samples on both sides.
AudioBuffer monoClip(std::uint32_t frames, double rate = 16000) {
  AudioBuffer b;
  b.format = {rate, 1};
  b.frameLength = frames;
  b.frameCapacity = frames;
  b.channels.assign(1, std::vector<float>(frames, 0.1f));
  return b;
}

// Records what the engine pushes; a test plays the detector by calling on_segment itself.
class RecordingVad final : public VadSessionProtocol {
 public:
  void cancel() override {}
  void pushAudio(const std::vector<float>& samples) override {
    // Only the total is kept. It lets a test compare what the detector received with what a pass
    // received.
    std::lock_guard lock(mutex);
    pushed += samples.size();
  }
  std::mutex mutex;
  std::size_t pushed = 0;
};

class WhisperEngine : public ::testing::Test {
 protected:
  WhisperEngine() {
    // Set before installDirectory is asked, since the folder is worked out from these sources. The
    // environment gets the same ones, so the engine looks in the folder made here.
    sources.whisperModelRepository = "owner/repo";
    // An empty folder is enough to count as installed. Only base gets one, and dictations that
    // leave whisperModel unset run on it.
    std::filesystem::create_directories(
        WhisperModelStore::installDirectory(LocalWhisperModel::base, sources));
    // Placeholder bytes will do, because makeVadSession below never opens the file. Its presence
    // keeps the engine from trying to fetch a detector model.
    app.temp().write("data/Vocalquill/models/sherpa-onnx/silero_vad.onnx", "model");
    env.main = main;
    env.defaults = defaults;
    env.audio = audio;
    env.whisper = whisper;
    env.sources = sources;
    env.vadModels.http = std::make_shared<CurlHttp>();
    env.vadModels.sources.modelReleaseLocation = "http://127.0.0.1:9/unused";
    env.makeVadSession = [this](const VadConfig& config, std::shared_ptr<VadSegmentCallback> cb) {
      // Recorded before the possible throw, so vadConfigs counts attempts and not just successes.
      vadConfigs.push_back(config);
      vadCallback = cb;
      // Read when the session is made, so a test can switch the failure on or off between
      // dictations.
      if (vadFails) throw FfiVadError{FfiVadError::Failure{"VAD model load failed"}};
      return std::shared_ptr<VadSessionProtocol>(vad);
    };
  }

  // The environment is handed over here, so a test that changes env must do so before this call.
  // The callbacks capture the fixture, and the engine must not outlive it.
  std::shared_ptr<LocalWhisperService> makeEngine() {
    auto engine = LocalWhisperService::create(env);
    engine->onPartialTranscript = [this](const std::string& t) { partials.push_back(t); };
    engine->onSegmentTranscript = [this](const std::string& t) { segments.push_back(t); };
    engine->onError = [this](const std::string& e) { errors.push_back(e); };
    return engine;
  }

  // Starts a dictation and runs its start task (model, voice-activity session, timer).
  std::shared_ptr<LocalWhisperService> startDictation() {
    auto engine = makeEngine();
    engine->start_streaming(RecordingMode::toggle);
    main->runPending();
    return engine;
  }

  // Calling stop_streaming on this thread would hang: it waits for work that only this thread's
  // pumping of the main queue can finish. whileWaiting runs once, at the first poll that finds a
  // pass pending, and normally answers the final pass.
  FinalTranscript stop(LocalWhisperService& engine, std::function<void()> whileWaiting = {}) {
    auto result = std::async(std::launch::async, [&] { return engine.stop_streaming(); });
    bool helped = false;
    EXPECT_TRUE(testing::pumpUntil(*main, [&] {
      if (!helped && whileWaiting && whisper->pendingCount() > 0) {
        helped = true;
        whileWaiting();
      }
      // A zero wait only polls, so control returns to pumpUntil and the queue keeps running.
      return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    return result.get();
  }

  testing::ScopedAppFolder app;
  ModelSources sources = ModelSources::builtIn();
  std::shared_ptr<testing::ManualQueue> main = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<testing::MemoryDefaults> defaults = std::make_shared<testing::MemoryDefaults>();
  // 32000 frames are two seconds, enough for seven full buffers of 4096.
  std::shared_ptr<ClipAudioSystem> audio =
      std::make_shared<ClipAudioSystem>(monoClip(32000), ClipAudioSystem::Delivery::manual);
  // It works through the main queue, so an answer shows its effect only after main->runPending().
  std::shared_ptr<ScriptedWhisper> whisper = std::make_shared<ScriptedWhisper>(main);
  std::shared_ptr<RecordingVad> vad = std::make_shared<RecordingVad>();
  std::shared_ptr<VadSegmentCallback> vadCallback;
  std::vector<VadConfig> vadConfigs;
  bool vadFails = false;
  LocalWhisperService::Environment env;
  std::vector<std::string> partials, segments, errors;
  testing::ScopedMemoryLog log;
};

TEST_F(WhisperEngine, PartialPassEverySecondCoversTheAccumulatedAudio) {
  auto engine = startDictation();
  EXPECT_EQ(whisper->creations(), 1);
  EXPECT_TRUE(log->anyContains("LocalWhisper initialized"));
  EXPECT_TRUE(log->anyContains("VadSession ready (engine=silero)"));
  ASSERT_EQ(vadConfigs.size(), 1u);

  EXPECT_EQ(audio->pump(1), 1u);  // 4096 samples: too little for a pass
  main->advance(std::chrono::seconds(1));
  EXPECT_EQ(whisper->pendingCount(), 0u);

  audio->pump(1);  // 8192
  EXPECT_EQ(vad->pushed, 8192u);
  main->advance(std::chrono::seconds(1));
  ASSERT_EQ(whisper->pendingCount(), 1u);
  // The pass takes everything since the start, both buffers, and not just the 4096 samples that
  // came after the previous tick.
  EXPECT_EQ(whisper->peek().samples.size(), 8192u);
  EXPECT_EQ(whisper->peek().options, LocalWhisperService::decodingOptions());
  EXPECT_EQ(whisper->peek().options.language, std::optional<std::string>("zh"));

  // A tick while a pass is in flight starts nothing.
  main->advance(std::chrono::seconds(1));
  EXPECT_EQ(whisper->pendingCount(), 1u);
  // The pieces are joined first and then trimmed at the outer ends: " \t世" and "界 " become "世界".
  whisper->answer({" \t世", "界 "});
  main->runPending();
  EXPECT_EQ(partials, std::vector<std::string>{"世界"});

  // The final pass decides the result: its text replaces the earlier partial "世界".
  auto final = stop(*engine, [&] { whisper->answer({"世界！"}); });
  EXPECT_EQ(final, (FinalTranscript{"世界！", std::string("zh-TW")}));
  EXPECT_FALSE(audio->anyEngineRunning());
}

TEST_F(WhisperEngine, SegmentsEmptyTheAccumulatorAndAreDeliveredWhileStreaming) {
  auto engine = startDictation();
  audio->pump(2);
  // 12000 samples differ on purpose from the 8192 pumped, so the next check shows that the pass
  // uses the detector's own samples and not the accumulator.
  vadCallback->on_segment(std::vector<float>(12000, 0.2f));  // the detector closes a segment
  main->runPending();
  ASSERT_EQ(whisper->pendingCount(), 1u);
  EXPECT_EQ(whisper->peek().samples.size(), 12000u);
  whisper->answer({"你好"});
  main->runPending();
  EXPECT_EQ(segments, std::vector<std::string>{"你好"});

  // The accumulator was emptied by the segment: the final pass finds too little and the
  // segment's text is the result.
  audio->pump(1);
  // One buffer since the segment leaves 4096 samples, below what a pass needs. No helper is passed
  // because no final pass waits for an answer.
  auto final = stop(*engine);
  EXPECT_EQ(final.text, "你好");
}

TEST_F(WhisperEngine, SegmentFinishingAfterTheStopIsNotDelivered) {
  auto engine = startDictation();
  // Nothing was pumped, so the accumulator is empty and the segment's pass is the only one that
  // can be pending.
  vadCallback->on_segment(std::vector<float>(9000, 0.2f));
  main->runPending();
  ASSERT_EQ(whisper->pendingCount(), 1u);
  auto final = stop(*engine);  // the final pass finds no audio: it ends at once
  EXPECT_EQ(final.text, "");
  // The stop did not wait for this pass. Its answer still arrives on the queue, but the ended
  // dictation drops it.
  whisper->answer({"晚到"});
  main->runPending();
  EXPECT_TRUE(segments.empty());
}

TEST_F(WhisperEngine, ASegmentPassThatFailsIsReportedAndDeliversNothing) {
  auto engine = startDictation();
  vadCallback->on_segment(std::vector<float>(9000, 0.2f));
  main->runPending();
  ASSERT_EQ(whisper->pendingCount(), 1u);
  whisper->fail("decoder ran out of memory");
  main->runPending();
  EXPECT_TRUE(segments.empty());
  // The reason reaches the callback unchanged, and the dictation can still be stopped in the
  // normal way afterwards.
  EXPECT_EQ(errors, std::vector<std::string>{"decoder ran out of memory"});
  EXPECT_EQ(stop(*engine).text, "");
}

TEST_F(WhisperEngine, FinalPassPastTheLimitReturnsTheLastFinishedText) {
  // Must come before startDictation, which hands env to the engine. A short limit keeps the wait
  // in stop brief.
  env.finalPassLimit = std::chrono::milliseconds(50);
  auto engine = startDictation();
  audio->pump(3);
  main->advance(std::chrono::seconds(1));
  whisper->answer({"第一"});
  main->runPending();
  auto final = stop(*engine);  // the final pass is never answered
  EXPECT_EQ(final.text, "第一");
  EXPECT_TRUE(log->anyContains("Final transcription timed out after 3s"));
  // A late answer still updates the live text.
  whisper->answer({"第一二"});
  main->runPending();
  // Unlike a late segment, a late final answer goes out through the partial callback.
  EXPECT_EQ(partials.back(), "第一二");
}

TEST_F(WhisperEngine, MissingModelFolderAbortsTheDictation) {
  // The constructor made no folder for small, so the installed check fails.
  defaults->set("whisperModel", "small");
  auto engine = startDictation();
  EXPECT_TRUE(log->anyContains("startStreaming aborted — model not installed"));
  // The model check comes before any audio work, so no audio engine is even made.
  EXPECT_EQ(audio->enginesMade(), 0);
  EXPECT_EQ(stop(*engine), (FinalTranscript{"", std::string("zh-TW")}));
  engine->loadModel();
  main->runPending();
  EXPECT_TRUE(log->anyContains("Model not found at "));
  EXPECT_EQ(whisper->creations(), 0);
}

TEST_F(WhisperEngine, RecogniserThatCannotBeCreatedYieldsEmptyText) {
  whisper->failCreation("no encoder");
  auto engine = startDictation();
  EXPECT_TRUE(log->anyContains("Initialization failed: no encoder"));
  EXPECT_EQ(errors, std::vector<std::string>{"no encoder"});
  audio->pump();
  // Audio and a due tick are both there, yet without a recogniser no pass begins.
  main->advance(std::chrono::seconds(1));
  EXPECT_EQ(whisper->pendingCount(), 0u);
  EXPECT_EQ(stop(*engine).text, "");
}

// With a listener for its loads, the reason goes there (once), not to the error callback.
TEST_F(WhisperEngine, ALoadListenerHearsWhyTheRecogniserCouldNotBeCreated) {
  whisper->failCreation("no encoder");
  auto engine = makeEngine();
  // A list and not a single value, so a second report of the same failure would be caught.
  std::vector<std::optional<std::string>> loads;
  engine->onLoadResult = [&](const std::optional<std::string>& failure) {
    loads.push_back(failure);
  };
  engine->loadModel();
  main->runPending();
  EXPECT_EQ(loads, (std::vector<std::optional<std::string>>{std::string("no encoder")}));
  EXPECT_TRUE(errors.empty());
}

TEST_F(WhisperEngine, VoiceActivityFailuresLeaveTheDictationWithoutSegments) {
  vadFails = true;
  defaults->set("vadEngine", "ten_vad");
  // The file has to exist for the engine to get as far as making a session; otherwise it would go
  // looking for a download.
  app.temp().write("data/Vocalquill/models/sherpa-onnx/ten_vad.onnx", "model");
  auto engine = startDictation();
  ASSERT_EQ(vadConfigs.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<VadConfig::tenVad>(vadConfigs[0].value));
  EXPECT_TRUE(log->anyContains("VadSession init failed: VAD model load failed"));
  audio->pump();
  EXPECT_EQ(vad->pushed, 0u);
  // The final pass still runs without a detector, so it needs an answer, here an empty one.
  stop(*engine, [&] { whisper->answer({}); });

  // No model file and none to fetch: no session at all.
  vadFails = false;
  std::filesystem::remove(tenVadModelURL());
  auto second = startDictation();
  // The failed fetch is reported some time later, so the queue is pumped until the log line
  // appears.
  EXPECT_TRUE(testing::pumpUntil(*main, [&] {
    return log->anyContains("VAD model unavailable — segment injection disabled in toggle mode");
  }));
  // Still the one attempt from the first dictation: makeVadSession was not called again.
  EXPECT_EQ(vadConfigs.size(), 1u);
  stop(*second);
}

TEST_F(WhisperEngine, AudioThatCannotStartEndsWithEmptyText) {
  audio->setStartError("device busy");
  auto engine = startDictation();
  EXPECT_TRUE(log->anyContains("Audio engine failed to start: device busy"));
  EXPECT_EQ(errors, std::vector<std::string>{"device busy"});
  // Audio starts first, and its failure keeps the start task from being queued, so the recogniser
  // is never created.
  EXPECT_EQ(whisper->creations(), 0);  // no start task
  EXPECT_EQ(stop(*engine).text, "");
}

TEST(WhisperEngineFormat, ConverterOnlyWhenNotAlreadySixteenKilohertzMono) {
  EXPECT_FALSE(LocalWhisperService::needsConverter({16000, 1}));
  EXPECT_TRUE(LocalWhisperService::needsConverter({16000, 2}));
  EXPECT_TRUE(LocalWhisperService::needsConverter({48000, 1}));
  // 4096 frames at 48 kHz give 4096 * 16000 / 48000 = 1365.33 frames, rounded down.
  EXPECT_EQ(LocalWhisperService::convertedCapacity(4096, 48000), 1365u);
}

}  // namespace
}  // namespace vqapp
