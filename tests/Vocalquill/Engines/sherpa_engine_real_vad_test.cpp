// The local sherpa-onnx engine driven by spoken audio through the clip input, with the core's
// real local-recognition session (in process, Silero voice-activity detection on sherpa-onnx)
// over a scripted recognition backend.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "Vocalquill/Engines/sherpa_onnx_service.hpp"
#include "Vocalquill/Platform/Common/clip_audio_system.hpp"
#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "ffi/vocalquill-ffi/sherpa_session.hpp"
#include "tests/Vocalquill/Engines/model_fixtures.hpp"
#include "tests/support/fake_stt_backend.hpp"
#include "tests/support/run_task.hpp"

namespace vqapp {
namespace {

// The values are filled in by position, so their order here has to follow the core's struct.
vq::SttOpts toCore(const SttOpts& o) { return {o.languageHint, o.hotwords, o.sampleRate}; }

// Translates the shell's configuration into the core's, field by field. A field added on either
// side has to be copied here too, or the core session runs with its default.
vq::SttConfig toCore(const SttConfig& c) {
  vq::SttConfig out;
  out.model_dir = c.modelDir;
  out.num_threads = c.numThreads;
  // Every provider other than funAsrNano becomes Qwen3Asr, so a third one would need its own
  // branch.
  out.provider = c.provider == SttProviderKind::funAsrNano ? vq::SttProviderKind::FunAsrNano
                                                           : vq::SttProviderKind::Qwen3Asr;
  // Without a detector configuration, out.vad_config is left as constructed.
  if (c.vadConfig) {
    std::visit(
        [&](const auto& v) {
          // Both alternatives carry the same five settings under the same names, which lets one
          // generic lambda read either.
          vq::VadParams p{v.modelPath, v.threshold, v.minSilenceDuration, v.minSpeechDuration,
                          v.maxSpeechDuration};
          // v is a const reference, so its type is decayed first; otherwise the comparison would
          // never match. Whatever is not tenVad is passed on as Silero.
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, VadConfig::tenVad>) {
            out.vad_config = vq::VadConfig{vq::VadConfig::TenVad{p}};
          } else {
            out.vad_config = vq::VadConfig{vq::VadConfig::Silero{p}};
          }
        },
        c.vadConfig->value);
  }
  return out;
}

// The core's callback interface forwarding to the shell's, as the binding's proxies do.
class CallbackBridge final : public vq::ffi::SttPartialCallback {
 public:
  // Shares ownership of the shell's callback, so it lives as long as the core holds this bridge.
  // Calls are forwarded on the thread the core makes them from, without a hop to the main queue.
  explicit CallbackBridge(std::shared_ptr<vqapp::SttPartialCallback> shell)
      : shell_(std::move(shell)) {}
  void on_partial(const std::string& t) override { shell_->on_partial(t); }
  void on_error(const std::string& m) override { shell_->on_error(m); }
  void on_segment_transcript(const std::string& t) override { shell_->on_segment_transcript(t); }

 private:
  std::shared_ptr<vqapp::SttPartialCallback> shell_;
};

// The core session seen through the shell's protocol; asynchronous calls are driven on a thread
// of their own and answered on the main queue, as the binding does.
class InProcessSession final : public SherpaOnnxSessionProtocol {
 public:
  InProcessSession(std::shared_ptr<vq::ffi::SherpaOnnxSession> core, std::shared_ptr<Queue> main)
      : core_(std::move(core)), main_(std::move(main)) {}
  // A std::thread destroyed while still joinable ends the program, so each finalize thread is
  // joined first.
  ~InProcessSession() override {
    for (auto& t : threads_) t.join();
  }
  void cancel() override { core_->cancel(); }
  bool hasVad() override { return core_->has_vad(); }
  void pushAudio(const std::vector<float>& samples) override { core_->push_audio(samples); }
  void setInferenceOpts(const SttOpts& opts) override { core_->set_inference_opts(toCore(opts)); }
  // Does nothing and never calls its callback, so the test sees text only from segments and from
  // finalize.
  void transcribePartial(const SttOpts&,
                         std::function<void(AsyncResult<std::monostate>)>) override {}
  void finalize(const SttOpts& opts, std::function<void(AsyncResult<std::string>)> done) override {
    // The thread gets its own copies of the core session, the queue and the converted options, and
    // no pointer to this object.
    threads_.emplace_back([core = core_, main = main_, opts = toCore(opts), done] {
      auto result = vq::test::run_task(core->finalize(opts));
      // A failed finalize becomes an empty text, so the engine sees an ordinary empty result and
      // not an error.
      std::string text = result.ok() ? result.value() : std::string();
      // done runs only when the test pumps the main queue.
      main->async([done, text] { done(AsyncResult<std::string>(text)); });
    });
  }

 private:
  std::shared_ptr<vq::ffi::SherpaOnnxSession> core_;
  std::shared_ptr<Queue> main_;
  std::vector<std::thread> threads_;
};

// The path under test runs from the clip through the engine and the real detector to the fake
// backend, and back as a segment. Only the recognised text is made up; where a segment ends is
// decided by the real model.
TEST(SherpaEngineRealVad, SpokenSegmentIsRecognisedAndDeliveredThenFinalized) {
  testing::ScopedAppFolder app;
  testing::ScopedMemoryLog log;
  auto main = std::make_shared<testing::ManualQueue>();
  // copy_file does not create parent folders, so this comes first. Both paths depend on the
  // application folder that ScopedAppFolder has already redirected.
  std::filesystem::create_directories(sherpaModelsFolder());
  std::filesystem::copy_file(VQ_SILERO_MODEL, sileroVadModelURL());
  testing::installModelFiles(app, SherpaONNXModel::qwen3ASR_0_6B);

  auto backend = std::make_shared<vq::test::FakeSttBackend>();
  // Atomic because the backend may be called from a thread other than the test's. The number it
  // puts in each answer shows which call produced a text.
  std::atomic<int> calls{0};
  backend->answer_with([&](const vq::test::FakeSttBackend::Call&) {
    return vq::Result<std::string, vq::SttError>(" 第" + std::to_string(++calls) + "段 ");
  });
  std::vector<std::shared_ptr<InProcessSession>> sessions;

  SherpaONNXService::Environment env;
  env.main = main;
  env.defaults = std::make_shared<testing::MemoryDefaults>();
  env.audio = std::make_shared<ClipAudioSystem>(testing::spokenClip(app.temp()),
                                                ClipAudioSystem::Delivery::manual);
  env.vadModels.http = std::make_shared<CurlHttp>();
  std::vector<std::thread> creators;
  // Creating a session blocks until its task ends, so it gets a thread of its own, as a real
  // binding call would not hold up the main queue. The thread refers to locals of the test and has
  // to be joined before they go.
  env.makeSession = [&](const SttConfig& config, std::shared_ptr<SttPartialCallback> callback,
                        std::function<void(SherpaONNXService::SessionResult)> done) {
    creators.emplace_back([&, config, callback, done] {
      auto created = vq::test::run_task(vq::ffi::SherpaOnnxSession::create(
          toCore(config), std::make_shared<CallbackBridge>(callback), backend));
      // A failure here leaves only this lambda. done is then never called, and the wait for the
      // preload log line below runs out.
      ASSERT_TRUE(created.ok());
      auto session = std::make_shared<InProcessSession>(created.value(), main);
      // Posted to the main queue, so sessions is changed only on the test's thread and needs no
      // lock. The session is stored before done runs, which is why sessions.at(0) exists once the
      // preload is logged.
      main->async([&sessions, session, done] {
        sessions.push_back(session);
        done(SherpaONNXService::SessionResult(std::shared_ptr<SherpaOnnxSessionProtocol>(session)));
      });
    });
  };

  auto engine =
      SherpaONNXService::create(SherpaONNXModel::qwen3ASR_0_6B, {"Vocalquill"}, std::nullopt, env);
  // Segments can arrive on a thread other than the test's, so both the callback and the checks
  // take this lock.
  std::mutex segmentsMutex;
  std::vector<std::string> segments;
  engine->onSegmentTranscript = [&](const std::string& t) {
    std::lock_guard lock(segmentsMutex);
    segments.push_back(t);
  };
  engine->preload();
  ASSERT_TRUE(testing::pumpUntil(*main, [&] { return log->anyContains("sherpa preload ok"); }));
  ASSERT_TRUE(sessions.at(0)->hasVad());

  engine->start_streaming(RecordingMode::toggle);
  main->runPending();
  auto* audio = static_cast<ClipAudioSystem*>(env.audio.get());
  EXPECT_GT(audio->pump(), 0u);  // the detector closes the spoken segment on this thread
  // The lock is released each time the predicate returns. Held while the queue is pumped, it would
  // block a segment callback delivered from there.
  ASSERT_TRUE(testing::pumpUntil(*main, [&] {
    std::lock_guard lock(segmentsMutex);
    return !segments.empty();
  }));
  {
    std::lock_guard lock(segmentsMutex);
    // Searches for the numbered text and does not compare the whole string, so the blanks around
    // the backend's answer do not matter.
    EXPECT_NE(segments.front().find("第1段"), std::string::npos);
  }
  auto first = backend->calls().at(0);
  // The hotword given to create has to survive the trip through toCore to the backend.
  EXPECT_EQ(first.opts.hotwords, std::vector<std::string>{"Vocalquill"});
  // The bounds are wide, between one and six seconds, because the exact cut depends on the voice
  // and the detector.
  EXPECT_GT(first.samples.size(), 16000u);  // about two seconds of speech at 16 kHz, padded
  EXPECT_LT(first.samples.size(), 16000u * 6);

  // stop_streaming waits for finalize, whose answer comes through the main queue, so it runs on
  // another thread while this one pumps.
  auto stopped = std::async(std::launch::async, [&] { return engine->stop_streaming(); });
  ASSERT_TRUE(testing::pumpUntil(*main, [&] {
    return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  auto final = stopped.get();
  // The language is present but empty, which is not the same as no value.
  EXPECT_EQ(final.language, std::optional<std::string>(""));
  EXPECT_TRUE(log->anyContains("sherpa finalize elapsed="));
  // The order matters: the engine lets go of its session first, then the creating threads, which
  // refer to locals here, are joined. Clearing sessions last drops the test's own references, and
  // the destructor joins any finalize thread.
  engine.reset();
  for (auto& t : creators) t.join();
  sessions.clear();
}

}  // namespace
}  // namespace vqapp
