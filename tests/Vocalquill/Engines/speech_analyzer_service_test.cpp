/*
 * Drives a speech service through whole dictations, with recognition, audio, settings and the main
 * queue replaced by test doubles, and compares transcripts, errors and log lines. A test scripts
 * the recogniser, starts the service on a second thread, pumps audio buffers by hand, settles the
 * queues, then stops and reads the returned text. Callbacks append to vectors in the fixture,
 * which the tests compare whole, so order and repeats count. Scripts and formats must be set
 * before the start, and queued work must be drained before anything is checked. Time is virtual,
 * so a three-second timeout costs no real wait.
 */
#include "Vocalquill/Engines/speech_analyzer_service.hpp"

#include <gtest/gtest.h>

#include <future>

#include "Vocalquill/Platform/Common/clip_audio_system.hpp"
#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/scripted_speech.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wav_writer.hpp"

namespace vqapp {
namespace {

using namespace std::chrono_literals;
using testing::ManualQueue;
using testing::ScriptedSpeechFramework;
using testing::ScriptedStep;

// The result is due once `buffers` buffers have arrived. With 0 it needs no audio at all, which
// lets a test get text without pumping.
ScriptedStep at(std::size_t buffers, std::string text, bool isFinal) {
  return {buffers, RecognitionResult{std::move(text), isFinal}, std::nullopt};
}

// The test thread plays the main queue (and the recogniser's delivery); the engine's two calls
// run on a thread of their own, as they do on the session queue.
class SpeechAnalyzerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto wav = dir.path() / "tone.wav";
    vq::test::writeToneWav(wav, 48000, 2, 0.5);
    auto clip = readWavFile(wav);
    ASSERT_TRUE(clip);
    // With manual delivery, buffers move only when a test calls pump, so each scripted step falls
    // at a known point.
    audio = std::make_shared<ClipAudioSystem>(*clip, ClipAudioSystem::Delivery::manual);
    // The clip is 48 kHz stereo, so this format forces a conversion unless a test changes it
    // before the start.
    speech->bestFormat = AudioFormat{16000, 1};
  }

  std::shared_ptr<SpeechAnalyzerService> makeService() {
    // The finalisation wait is timed on the main queue's virtual clock.
    auto wait = [this](Semaphore& s, Duration timeout) {
      // The deadline is published in waitDeadline so that the test thread can see that a timed
      // wait is running and how far to move the clock. Each way out of the loop puts it back to
      // -1.
      const auto deadline = main->now() + timeout;
      waitDeadline = deadline.time_since_epoch().count();
      for (;;) {
        // The semaphore is polled in real time while the deadline is compared in virtual time. It
        // is tried first, so a signal that is already there wins over a deadline that has passed.
        if (s.waitFor(1ms)) break;
        if (main->now() >= deadline) {
          waitDeadline = -1;
          return false;
        }
      }
      waitDeadline = -1;
      return true;
    };
    auto service = std::make_shared<SpeechAnalyzerService>(speech, audio, defaults, main, wait);
    service->onPartialTranscript = [this](const std::string& t) { partials.push_back(t); };
    service->onSegmentTranscript = [this](const std::string& t) { segments.push_back(t); };
    service->onError = [this](const std::string& e) { errors.push_back(e); };
    return service;
  }

  // Runs `call` off the main thread, serving the main queue until it returns. With
  // `advanceToDeadline`, virtual time jumps to the end of a timed wait once nothing else is due.
  template <typename F>
  auto onSessionQueue(F call, bool advanceToDeadline = false) {
    // The launch policy matters: a deferred call would never report ready, and the loop below
    // would spin for ever.
    auto result = std::async(std::launch::async, call);
    while (result.wait_for(1ms) != std::future_status::ready) {
      // The sum makes both queues run on each pass; a short-circuiting test could starve one of
      // them.
      const int ran = speech->deliver() + main->runPending();
      const auto deadline = waitDeadline.load();
      // Time moves only after a pass that found nothing to do, so work already due gets in before
      // the timeout. The step is the exact remainder, which keeps the elapsed virtual time equal
      // to the timeout.
      if (advanceToDeadline && ran == 0 && deadline >= 0) {
        main->advance(Clock::time_point(Clock::duration(deadline)) - main->now());
      }
    }
    // Callbacks the call queued just before it returned are run here, so the caller can check the
    // vectors at once.
    settle();
    return result.get();
  }

  // Work on one queue may add work to the other, so this repeats until a full pass runs nothing.
  void settle() {
    while (speech->deliver() + main->runPending() > 0) {
    }
  }

  void start(const std::shared_ptr<SpeechAnalyzerService>& service) {
    onSessionQueue([&] { service->start_streaming(RecordingMode::pushToTalk); });
  }

  vq::test::TempDir dir;
  testing::ScopedMemoryLog log;
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
  std::shared_ptr<ScriptedSpeechFramework> speech = std::make_shared<ScriptedSpeechFramework>();
  std::shared_ptr<testing::MemoryDefaults> defaults = std::make_shared<testing::MemoryDefaults>();
  std::shared_ptr<ClipAudioSystem> audio;
  // Nothing clears these three between dictations, so a second start in the same test appends to
  // them.
  std::vector<std::string> partials;
  std::vector<std::string> segments;
  std::vector<std::string> errors;
  // Ticks of the virtual clock, or -1 when no timed wait is running. Atomic because the engine's
  // thread writes it while the test thread reads it.
  std::atomic<Clock::rep> waitDeadline{-1};
};

TEST_F(SpeechAnalyzerServiceTest, FinalsAreSegmentsAndVolatileTextExtendsThem) {
  speech->steps = {at(1, "你好", true), at(2, "世界", true), at(3, "今天", false)};
  speech->finalizeResults = {{"今天", true}};
  auto service = makeService();
  start(service);
  EXPECT_EQ(audio->pump(3), 3u);
  settle();
  EXPECT_EQ(segments, (std::vector<std::string>{"你好", "世界"}));
  // Finals go out as segments alone. The single partial is the finalized text with the volatile
  // text added: 你好 + 世界 + 今天.
  EXPECT_EQ(partials, (std::vector<std::string>{"你好世界今天"}));

  const auto final = onSessionQueue([&] { return service->stop_streaming(); });
  EXPECT_EQ(final, (FinalTranscript{"你好世界今天", "zh-TW"}));
  // The stop turned the volatile 今天 into a final, so it arrives as the third segment and is not
  // counted twice in the text.
  EXPECT_EQ(segments, (std::vector<std::string>{"你好", "世界", "今天"}));
  EXPECT_TRUE(speech->inputFinished());
  EXPECT_FALSE(audio->anyEngineRunning());
  EXPECT_TRUE(log->anyContains("Analyzer finalized"));
  EXPECT_FALSE(log->anyContains("你好")) << "transcripts are private";

  // 48 kHz stereo went to the analyzer as 16 kHz mono, in buffers sized from the rate ratio.
  ASSERT_EQ(speech->buffersReceived(), 3u);
  for (const auto& b : speech->receivedBuffers()) {
    EXPECT_EQ(b.format, (AudioFormat{16000, 1}));
    // A pumped buffer holds 4096 frames, and 4096 × 16000 / 48000 = 1365.33, cut to 1365. The
    // converter may fill less than that, hence the upper bound on the length.
    EXPECT_EQ(b.frameCapacity, 1365u);
    EXPECT_LE(b.frameLength, 1365u);
  }
  EXPECT_TRUE(log->anyContains("Converting 48000.000000Hz → 16000.000000Hz"));
}

TEST_F(SpeechAnalyzerServiceTest, EmptyResults) {
  speech->steps = {at(1, "你好", true), at(2, "", true), at(3, "", false)};
  auto service = makeService();
  start(service);
  audio->pump(3);
  settle();
  // The empty final added nothing; the empty volatile result still shows the finalized text.
  EXPECT_EQ(segments, std::vector<std::string>{"你好"});
  EXPECT_EQ(partials, std::vector<std::string>{"你好"});
  EXPECT_EQ(onSessionQueue([&] { return service->stop_streaming(); }).text, "你好");
}

TEST_F(SpeechAnalyzerServiceTest, EqualSampleRatesGiveNoConverter) {
  // Only the rate matches; the clip still has two channels. The rate alone decides, so the buffers
  // arrive unconverted as 48 kHz stereo with all 4096 frames.
  speech->bestFormat = AudioFormat{48000, 1};
  auto service = makeService();
  start(service);
  audio->pump(2);
  onSessionQueue([&] { return service->stop_streaming(); });
  EXPECT_TRUE(log->anyContains("No conversion needed (using engine format)"));
  ASSERT_EQ(speech->buffersReceived(), 2u);
  EXPECT_EQ(speech->receivedBuffers()[0].format, (AudioFormat{48000, 2}));
  EXPECT_EQ(speech->receivedBuffers()[0].frameLength, 4096u);
}

TEST_F(SpeechAnalyzerServiceTest, StopRightAfterStartAndNextDictationStartsEmpty) {
  speech->steps = {at(0, "早安", true)};
  auto service = makeService();
  start(service);
  EXPECT_EQ(onSessionQueue([&] { return service->stop_streaming(); }),
            (FinalTranscript{"早安", "zh-TW"}));
  // The same service is used again with an empty script, so any text here would be left over from
  // the first dictation.
  speech->steps.clear();
  start(service);
  EXPECT_EQ(onSessionQueue([&] { return service->stop_streaming(); }),
            (FinalTranscript{"", "zh-TW"}));
}

TEST_F(SpeechAnalyzerServiceTest, FailedAudioStartEndsWithEmptyText) {
  audio->setStartError(std::string("no such device"));
  auto service = makeService();
  // The failure reaches the caller through onError, not through the start call. Stopping
  // afterwards must still work and return an empty text.
  start(service);
  EXPECT_TRUE(log->anyContains("Audio engine failed to start: no such device"));
  EXPECT_TRUE(log->anyContains("Audio engine stopped"));
  EXPECT_EQ(errors, std::vector<std::string>{"no such device"});
  EXPECT_EQ(audio->pump(), 0u);
  EXPECT_EQ(onSessionQueue([&] { return service->stop_streaming(); }),
            (FinalTranscript{"", "zh-TW"}));
}

TEST_F(SpeechAnalyzerServiceTest, FinalisationThatNeverAnswersTimesOutAfterThreeSeconds) {
  speech->steps = {at(1, "你好", true), at(2, "世界", false)};
  speech->finalizeBehaviour = ScriptedSpeechFramework::Finalize::hang;
  auto service = makeService();
  start(service);
  audio->pump(2);
  settle();
  const auto before = main->now();
  const auto final =
      onSessionQueue([&] { return service->stop_streaming(); }, /*advanceToDeadline=*/true);
  EXPECT_EQ(main->now() - before, 3s);
  EXPECT_TRUE(log->anyContains("Finalize timed out after 3s"));
  // After a timeout the text falls back on what was already heard, the volatile 世界 included.
  EXPECT_EQ(final, (FinalTranscript{"你好世界", "zh-TW"}));
}

TEST_F(SpeechAnalyzerServiceTest, FinalisationErrorAndFailingResults) {
  speech->finalizeBehaviour = ScriptedSpeechFramework::Finalize::fail;
  speech->resultsError = "assets missing";
  auto service = makeService();
  start(service);
  audio->pump(2);
  settle();
  EXPECT_EQ(errors, std::vector<std::string>{"assets missing"});
  // The finalisation's error is reported by the time the stop returns, before the session ends
  // the dictation.
  std::vector<std::string> reportedWhenStopped;
  EXPECT_EQ(onSessionQueue([&] {
              auto final = service->stop_streaming();
              // Copied inside the call, before onSessionQueue settles the queues, to show the
              // error was there when the stop returned. The later comparison shows that settling
              // added no late or second report.
              reportedWhenStopped = errors;
              return final;
            }).text,
            "");
  EXPECT_EQ(reportedWhenStopped, (std::vector<std::string>{"assets missing", "analysis failed"}));
  EXPECT_EQ(errors, reportedWhenStopped);
  EXPECT_TRUE(log->anyContains("results error: assets missing"));
  EXPECT_TRUE(log->anyContains("results stream ended"));
  EXPECT_TRUE(log->anyContains("Finalize error: analysis failed"));
  EXPECT_FALSE(log->anyContains("Finalize timed out"));
}

TEST_F(SpeechAnalyzerServiceTest, CustomTermsBecomeContextualStrings) {
  std::vector<std::string> terms;
  for (int i = 0; i < 12; ++i) terms.push_back("term" + std::to_string(i));
  defaults->set("customTerms", terms);
  auto service = makeService();
  start(service);
  onSessionQueue([&] { return service->stop_streaming(); });
  EXPECT_TRUE(log->anyContains("contextualStrings: 12 terms"));
  EXPECT_EQ(speech->contextualStrings(), terms);

  // Clearing the log keeps the first dictation's line from spoiling the check below. The same
  // service sees the emptied list, so the terms are read at each start.
  log->clear();
  defaults->set("customTerms", std::vector<std::string>{});
  start(service);
  onSessionQueue([&] { return service->stop_streaming(); });
  EXPECT_FALSE(log->anyContains("contextualStrings"));
  EXPECT_TRUE(speech->contextualStrings().empty());
}

TEST_F(SpeechAnalyzerServiceTest, LinuxAnalyzerFailsAsWithoutAssets) {
  auto service =
      std::make_shared<SpeechAnalyzerService>(makeLinuxSpeechFramework(), audio, defaults, main);
  start(service);
  audio->pump(3);
  settle();
  EXPECT_EQ(onSessionQueue([&] { return service->stop_streaming(); }),
            (FinalTranscript{"", "zh-TW"}));
  EXPECT_TRUE(log->anyContains("results error: "));
  EXPECT_TRUE(log->anyContains("Finalize error: "));
}

}  // namespace
}  // namespace vqapp
