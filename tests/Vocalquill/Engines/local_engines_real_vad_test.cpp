// The local Whisper engine with the core's real voice-activity session (through the binding, on
// sherpa-onnx with the Silero model) on spoken audio from espeak-ng, with a scripted recogniser
// and with the Linux recogniser layer over a scripted library table.

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "Vocalquill/Binding/Async.hpp"
#include "Vocalquill/Engines/local_whisper_service.hpp"
#include "Vocalquill/Engines/whisper_model_store.hpp"
#include "Vocalquill/Platform/Common/clip_audio_system.hpp"
#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/scripted_whisper.hpp"
#include "Vocalquill/Platform/whisper.hpp"
#include "tests/Vocalquill/Engines/model_fixtures.hpp"
#include "tests/support/fake_sherpa_api.hpp"

namespace vqapp {
namespace {

// Speech goes through the real detector while the test answers for the recogniser, so the request
// can be inspected before any text exists. It shows that the detector cuts the clip into a
// segment, that the samples handed over are at 16 kHz, and that the answer comes back as one
// transcript.
TEST(LocalWhisperRealVad, SpokenAudioBecomesOneSegmentPassOfTheRecogniser) {
  testing::ScopedAppFolder app;
  testing::ScopedMemoryLog log;
  auto main = std::make_shared<testing::ManualQueue>();
  // Work the binding sends to the main thread joins the engine's own queue, so both run only when
  // the test pumps it, on the test's thread.
  setMainExecutor([main](std::function<void()> job) { main->async(std::move(job)); });

  ModelSources sources = ModelSources::builtIn();
  // Only the folder is made, with no model files in it; the test below, which goes through the
  // Linux recogniser layer, fills it.
  std::filesystem::create_directories(
      WhisperModelStore::installDirectory(LocalWhisperModel::base, sources));
  std::filesystem::create_directories(sherpaModelsFolder());
  // The folder has to exist by now, since copy_file creates no parents and throws on failure.
  std::filesystem::copy_file(VQ_SILERO_MODEL, sileroVadModelURL());

  auto clip = testing::spokenClip(app.temp());
  EXPECT_NE(clip.format.sampleRate, 16000.0);  // the engine converts
  auto audio = std::make_shared<ClipAudioSystem>(clip, ClipAudioSystem::Delivery::manual);
  auto whisper = std::make_shared<testing::ScriptedWhisper>(main);

  LocalWhisperService::Environment env;
  env.main = main;
  env.defaults = std::make_shared<testing::MemoryDefaults>();
  env.audio = audio;
  env.whisper = whisper;
  env.sources = sources;
  env.vadModels.http = std::make_shared<CurlHttp>();
  auto engine = LocalWhisperService::create(env);  // the binding's VadSession
  std::vector<std::string> segments;
  engine->onSegmentTranscript = [&](const std::string& t) { segments.push_back(t); };

  engine->start_streaming(RecordingMode::toggle);
  main->runPending();
  ASSERT_TRUE(log->anyContains("VadSession ready (engine=silero)"));

  audio->pump();  // the whole clip; segments are cut on this thread
  main->runPending();
  ASSERT_GE(whisper->pendingCount(), 1u);
  // A copy, so the samples can still be read whatever becomes of the pending request.
  auto request = whisper->peek();
  // Preroll, the speech (about two seconds) and 3200 samples of silence, at 16 kHz.
  EXPECT_GT(request.samples.size(), 16000u);
  // The bounds are one and six seconds; the trailing silence alone is 3200 / 16000 = 0.2 seconds.
  EXPECT_LT(request.samples.size(), 16000u * 6);
  whisper->answer({"Hello there."});
  main->runPending();
  EXPECT_EQ(segments, std::vector<std::string>{"Hello there."});

  // Stopping blocks its caller, while this thread has to keep running the main queue and answering
  // the recogniser, so it goes to a thread of its own.
  auto stopped = std::async(std::launch::async, [&] { return engine->stop_streaming(); });
  // Stopping may ask for further passes. Each gets an empty answer, as an unanswered one could
  // keep the stop from ending; the zero wait only polls the future.
  ASSERT_TRUE(testing::pumpUntil(*main, [&] {
    while (whisper->pendingCount() > 0) whisper->answer({});
    return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  // Nothing in this test sets a language, so this is what the engine reports with untouched
  // defaults.
  EXPECT_EQ(stopped.get().language, std::optional<std::string>("zh-TW"));
}

// The whole Linux path but the Whisper model itself: the scripted table stands in for the
// library only on the application's side; the core's detector runs on the real one.
TEST(LocalWhisperRealVad, TheLinuxRecogniserTranscribesTheSegmentOnItsWorker) {
  testing::ScopedAppFolder app;
  testing::ScopedMemoryLog log;
  vq::test::FakeSherpaScope library;
  // The spaces around the text are deliberate: the transcript expected below has none, so they
  // must be trimmed on the way.
  library->result_json = R"({"text":" Hello there. "})";
  auto main = std::make_shared<testing::ManualQueue>();
  setMainExecutor([main](std::function<void()> job) { main->async(std::move(job)); });

  ModelSources sources = ModelSources::builtIn();
  auto folder = WhisperModelStore::installDirectory(LocalWhisperModel::base, sources);
  std::filesystem::create_directories(folder);
  // Placeholder content is enough because the scripted table stands in for the library that would
  // load these files; their names and folder are what count, and the encoder's path is checked
  // below.
  for (const char* name : {"base-encoder.int8.onnx", "base-decoder.int8.onnx", "base-tokens.txt"}) {
    std::ofstream(folder / name) << "x";
  }
  std::filesystem::create_directories(sherpaModelsFolder());
  std::filesystem::copy_file(VQ_SILERO_MODEL, sileroVadModelURL());

  auto audio = std::make_shared<ClipAudioSystem>(testing::spokenClip(app.temp()),
                                                 ClipAudioSystem::Delivery::manual);
  LocalWhisperService::Environment env;
  env.main = main;
  env.defaults = std::make_shared<testing::MemoryDefaults>();
  env.audio = audio;
  env.whisper = makeSherpaWhisperPlatform(main);
  env.sources = sources;
  env.vadModels.http = std::make_shared<CurlHttp>();
  auto engine = LocalWhisperService::create(env);
  std::vector<std::string> segments;
  engine->onSegmentTranscript = [&](const std::string& t) { segments.push_back(t); };

  engine->start_streaming(RecordingMode::toggle);
  // The recogniser works on its own thread, so one run of the queue might come too early; pumping
  // goes on until the log line appears.
  ASSERT_TRUE(testing::pumpUntil(*main, [&] { return log->anyContains("VadSession ready"); }));
  EXPECT_TRUE(log->anyContains("LocalWhisper initialized"));
  EXPECT_EQ(library->last_model_paths[0], (folder / "base-encoder.int8.onnx").string());

  audio->pump();
  ASSERT_TRUE(testing::pumpUntil(*main, [&] { return !segments.empty(); }));
  EXPECT_EQ(segments, std::vector<std::string>{"Hello there."});
  // One pass for the one segment, holding more than a second of audio at 16 kHz.
  ASSERT_EQ(library->accepted_counts.size(), 1u);
  EXPECT_GT(library->accepted_counts[0], 16000u);

  auto stopped = std::async(std::launch::async, [&] { return engine->stop_streaming(); });
  ASSERT_TRUE(testing::pumpUntil(*main, [&] {
    return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  // The final text is the segment's alone; stopping adds nothing to it.
  EXPECT_EQ(stopped.get().text, "Hello there.");
  // The engine and the environment each hold the recogniser platform, so both must let go before
  // it can be destroyed. The queue is pumped afterwards because the release need not be finished
  // when reset returns, and the test ends only once the library counts everything as released.
  engine.reset();
  env.whisper.reset();
  ASSERT_TRUE(testing::pumpUntil(*main, [&] { return library->all_released(); }));
}

}  // namespace
}  // namespace vqapp
