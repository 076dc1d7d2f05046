/*
 * Drives SpeechService through whole dictations against a scripted recogniser and a clip played as
 * the microphone, so nothing arrives until a test asks for it. A test sets the recogniser's steps,
 * starts streaming, pumps audio buffers to make steps due, then calls deliver() to hand the due
 * answers to the service, whose callbacks fill the fixture's vectors. The text that stop_streaming
 * returns is then compared with what was heard so far, and the log and engine state show how the
 * capture ended.
 */
#include "Vocalquill/Services/speech_service.hpp"

#include <gtest/gtest.h>

#include "Vocalquill/Platform/Common/clip_audio_system.hpp"
#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/scripted_speech.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wav_writer.hpp"

namespace vqapp {
namespace {

using testing::ScriptedSpeechFramework;
using testing::ScriptedStep;

// The flag says whether the result is final. `final` is a keyword only in certain declarations, so
// it can name a function here.
RecognitionResult partial(std::string text) { return {std::move(text), false}; }
RecognitionResult final(std::string text) { return {std::move(text), true}; }
// The answer falls due once `buffers` buffers have arrived: at(2, r) needs two pumped buffers,
// at(0, r) none. The last slot is the error, left empty for a result.
ScriptedStep at(std::size_t buffers, RecognitionResult result) {
  return {buffers, std::move(result), std::nullopt};
}

// 48 kHz stereo from a WAV file, in 4096-frame buffers delivered when the test pumps.
class SpeechServiceTest : public ::testing::Test {
 protected:
  // The tone must last for the longest test: 5.2 s at 48000 Hz is 249600 frames, which is 60 full
  // buffers of 4096 and a remainder. The assertions stop the test before a failed read is
  // dereferenced.
  void SetUp() override {
    const auto wav = dir.path() / "tone.wav";
    vq::test::writeToneWav(wav, 48000, 2, 5.2);
    auto clip = readWavFile(wav);
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->format, (AudioFormat{48000, 2}));
    audio = std::make_shared<ClipAudioSystem>(*clip, ClipAudioSystem::Delivery::manual);
  }

  // Each call gives a new service over the same recogniser and audio system. The callbacks capture
  // the fixture by raw pointer, so they must not run after it is gone.
  std::shared_ptr<SpeechService> makeService() {
    auto service = std::make_shared<SpeechService>(speech, audio);
    service->onPartialTranscript = [this](const std::string& t) { partials.push_back(t); };
    service->onError = [this](const std::string& e) { errors.push_back(e); };
    return service;
  }

  vq::test::TempDir dir;
  testing::ScopedMemoryLog log;
  std::shared_ptr<ScriptedSpeechFramework> speech = std::make_shared<ScriptedSpeechFramework>();
  std::shared_ptr<ClipAudioSystem> audio;
  std::vector<std::string> partials;
  std::vector<std::string> errors;  // what the coordinator would show
};

TEST_F(SpeechServiceTest, PartialsReplaceEachOtherAndEmptyResultsChangeNothing) {
  // All three steps are due after three buffers. The first shows 你好, the empty one is dropped
  // although it is marked final, and the third replaces the text, so two partials are seen, not
  // three.
  speech->steps = {at(1, partial("你好")), at(2, final("")), at(3, partial("你好世界"))};
  auto service = makeService();
  service->start_streaming(RecordingMode::toggle);
  EXPECT_EQ(audio->pump(3), 3u);
  speech->deliver();
  EXPECT_EQ(partials, (std::vector<std::string>{"你好", "你好世界"}));
  // The empty final result did not end the capture.
  EXPECT_TRUE(audio->anyEngineRunning());

  // No final result came, so the last partial is what the stop returns.
  EXPECT_EQ(service->stop_streaming(), (FinalTranscript{"你好世界", "zh-TW"}));
  EXPECT_TRUE(speech->audioEnded());
  EXPECT_FALSE(audio->anyEngineRunning());
  // The cancel answer that follows the stop is expected and tears nothing down twice.
  speech->deliver();
  EXPECT_TRUE(log->anyContains("recognition cancelled (expected on stop)"));
  EXPECT_EQ(speech->cancels(), 1);
  EXPECT_TRUE(errors.empty()) << "the stop's own cancel is no failure";
  EXPECT_TRUE(log->anyContains("startStreaming mode=toggle"));
  EXPECT_FALSE(log->anyContains("你好")) << "transcripts are private";

  // The next dictation starts from the empty text.
  service->start_streaming(RecordingMode::pushToTalk);
  EXPECT_EQ(service->stop_streaming().text, "");
}

// A recogniser may answer from inside startTask, on the caller's thread; the answer's teardown
// then waits for the pipeline start_streaming is building instead of for a lock it holds.
TEST_F(SpeechServiceTest, AnAnswerFromInsideStartTaskEndsTheCaptureOnceItIsBuilt) {
  speech->deliverInline = true;
  speech->steps = {at(0, final("馬上好"))};
  auto service = makeService();
  service->start_streaming(RecordingMode::toggle);
  // A final result is also reported through onPartialTranscript, so the display shows it without
  // waiting for the stop.
  EXPECT_EQ(partials, std::vector<std::string>{"馬上好"});
  EXPECT_FALSE(audio->anyEngineRunning());
  // Counted before stop_streaming is called, so this one cancel comes from the answer's own
  // teardown.
  EXPECT_EQ(speech->cancels(), 1);
  EXPECT_EQ(service->stop_streaming(), (FinalTranscript{"馬上好", "zh-TW"}));
  EXPECT_TRUE(log->anyContains("final result"));

  // The same service is used again, now with an error and no result. The old text must be gone by
  // the last check, and onError receives the message alone, without domain or code.
  speech->steps = {ScriptedStep{0, std::nullopt, RecognitionError{"domain", 1, "no speech"}}};
  service->start_streaming(RecordingMode::pushToTalk);
  EXPECT_FALSE(audio->anyEngineRunning());
  EXPECT_TRUE(log->anyContains("no speech"));
  EXPECT_EQ(errors, std::vector<std::string>{"no speech"});
  EXPECT_EQ(service->stop_streaming(), (FinalTranscript{"", "zh-TW"}));
}

TEST_F(SpeechServiceTest, StopRightAfterStartReturnsEmptyText) {
  auto service = makeService();
  service->start_streaming(RecordingMode::pushToTalk);
  EXPECT_EQ(service->stop_streaming(), (FinalTranscript{"", "zh-TW"}));
}

TEST_F(SpeechServiceTest, FinalResultBeforeStopEndsTheCaptureAndIsReturned) {
  speech->steps = {at(2, final("完成了"))};
  auto service = makeService();
  service->start_streaming(RecordingMode::pushToTalk);
  audio->pump(2);
  speech->deliver();
  EXPECT_FALSE(audio->anyEngineRunning());
  EXPECT_TRUE(log->anyContains("final result"));
  // The capture has already ended by itself; a late stop still has to return the text it kept.
  EXPECT_EQ(service->stop_streaming().text, "完成了");
}

TEST_F(SpeechServiceTest, RecognitionErrorKeepsTheTextSoFar) {
  speech->steps = {at(1, partial("半句")),
                   {2, std::nullopt, RecognitionError{"other", 1, "network down"}}};
  auto service = makeService();
  service->start_streaming(RecordingMode::pushToTalk);
  audio->pump(2);
  speech->deliver();
  EXPECT_FALSE(audio->anyEngineRunning());
  EXPECT_TRUE(log->anyContains("network down"));
  EXPECT_EQ(errors, std::vector<std::string>{"network down"});
  // The error ends the capture but does not clear the partial that came one buffer earlier.
  EXPECT_EQ(service->stop_streaming().text, "半句");
}

TEST_F(SpeechServiceTest, FailedAudioStartCapturesNothing) {
  // The error is set before the start, so no engine runs and pump() has nobody to deliver to. The
  // log line carries a prefix, while onError gets the bare reason.
  audio->setStartError(std::string("device busy"));
  auto service = makeService();
  service->start_streaming(RecordingMode::pushToTalk);
  EXPECT_TRUE(log->anyContains("Audio engine failed to start: device busy"));
  EXPECT_EQ(audio->pump(), 0u);
  EXPECT_EQ(errors, std::vector<std::string>{"device busy"});
  EXPECT_EQ(service->stop_streaming(), (FinalTranscript{"", "zh-TW"}));
}

TEST_F(SpeechServiceTest, UnavailableRecognizerCapturesNothing) {
  // Covers a recogniser that is missing and one that exists but is not available; both must look
  // the same to the caller.
  for (bool exists : {false, true}) {
    speech->recognizerExists = exists;
    speech->recognizerAvailable = false;
    auto service = makeService();
    service->start_streaming(RecordingMode::pushToTalk);
    EXPECT_TRUE(log->anyContains("Recognizer not available"));
    EXPECT_EQ(service->stop_streaming(), (FinalTranscript{"", "zh-TW"}));
  }
  // The log spans both passes, so it is the two entries here that show each pass reporting its own
  // error.
  EXPECT_EQ(errors, (std::vector<std::string>{SpeechService::kUnavailableError,
                                              SpeechService::kUnavailableError}));
  // Availability is checked before any audio engine is made.
  EXPECT_EQ(audio->enginesMade(), 0);
}

TEST_F(SpeechServiceTest, LogsTheFirstFiveAndEveryTwentiethBuffer) {
  auto service = makeService();
  service->start_streaming(RecordingMode::pushToTalk);
  EXPECT_EQ(audio->pump(60), 60u);
  service->stop_streaming();
  for (int n : {1, 2, 3, 4, 5, 20, 40, 60}) {
    EXPECT_TRUE(log->anyContains("buffer #" + std::to_string(n) + " frames=4096 rms=0.")) << n;
  }
  // The space after the number matters: without it, "#6" would also match the logged "#60".
  for (int n : {6, 19, 21})
    EXPECT_FALSE(log->anyContains("buffer #" + std::to_string(n) + " ")) << n;
  // Buffers reach the recogniser in the microphone's own format.
  EXPECT_EQ(speech->receivedBuffers().front().format, (AudioFormat{48000, 2}));
  EXPECT_TRUE(log->anyContains("Audio format: 48000.000000Hz, 2ch"));
}

TEST(SpeechServiceOnLinux, TheSystemRecognizerIsUnavailable) {
  testing::ScopedMemoryLog log;
  // An empty clip is enough, since the start gives up before it needs audio. No callbacks are set
  // on this service either.
  auto audio = std::make_shared<ClipAudioSystem>(AudioBuffer{}, ClipAudioSystem::Delivery::manual);
  auto service = std::make_shared<SpeechService>(makeLinuxSpeechFramework(), audio);
  service->start_streaming(RecordingMode::pushToTalk);
  EXPECT_TRUE(log->anyContains("Recognizer not available"));
  EXPECT_EQ(service->stop_streaming(), (FinalTranscript{"", "zh-TW"}));
}

}  // namespace
}  // namespace vqapp
