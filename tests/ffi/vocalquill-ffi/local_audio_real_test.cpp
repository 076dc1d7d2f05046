// Both local-audio sessions on the real sherpa-onnx library and the real Silero v5 model, fed
// with two spoken sentences (espeak-ng) a second apart, in 512-sample chunks as a microphone
// tap would deliver them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ffi/vocalquill-ffi/sherpa_session.hpp"
#include "ffi/vocalquill-ffi/vad_session.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/fake_stt_backend.hpp"
#include "tests/support/recording_callbacks.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/speech_fixture.hpp"

namespace vq::ffi {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// 32 ms at 16 kHz.
constexpr std::size_t kChunk = 512;

// Used by the direct detector run and by the sessions alike; their segments can be compared sample
// by sample only because the settings are the same. The 0.3 s of silence that closes a segment is
// well under the one-second gap, so the sentences come out separately.
VadConfig silero(std::string path = VQ_SILERO_MODEL) {
  VadConfig::Silero s;
  s.model_path = std::move(path);
  s.threshold = 0.5f;
  s.min_silence_duration = 0.3f;
  s.min_speech_duration = 0.25f;
  s.max_speech_duration = 20.f;
  return VadConfig{s};
}

// What a session must hand over for one segment, worked out by running the detector directly.
struct Expected {
  // Preroll, the segment itself and the silence after it, in that order.
  std::vector<std::vector<float>> padded;
  std::vector<std::size_t> closing_chunk;  // index of the chunk whose push closed the segment
};

// The speech is made once for the whole suite, and the tests only read it.
class LocalAudioReal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Speech generation is given this directory, so it is created first and deleted last.
    dir_ = new test::TempDir;
    speech_ = new std::vector<float>(test::make_speech(
        *dir_,
        {"The quick brown fox jumps over the lazy dog.", "Voice typing turns speech into text."},
        1.0));
  }
  static void TearDownTestSuite() {
    delete speech_;
    delete dir_;
  }

  static const std::vector<float>& speech() { return *speech_; }

  template <class F>
  static void for_each_chunk(F f) {
    const auto& s = speech();
    // i counts chunks and n samples. The last chunk is shorter when the speech is not a multiple
    // of 512 samples.
    for (std::size_t i = 0, n = 0; n < s.size(); ++i, n += kChunk) {
      f(i, std::span<const float>(s).subspan(n, std::min(kChunk, s.size() - n)));
    }
  }

  // Repeats with a bare detector what a session does on each push, and so yields both the expected
  // audio and the push in which it must be delivered.
  static Expected reference() {
    auto vad = build_vad_from_config(silero());
    EXPECT_NE(vad, nullptr);
    Expected e;
    std::size_t pushed = 0;
    for_each_chunk([&](std::size_t i, std::span<const float> chunk) {
      vad->accept_waveform(chunk);
      // Drained after each chunk, so that i is exactly the chunk that closed the segment.
      for (auto& seg : drain_segments(*vad)) {
        // The preroll is the audio before the closing chunk, which is not yet counted in pushed.
        // With a limit of 4800, nine earlier chunks (4608 samples) are taken whole; after ten
        // (5120) the snapshot covers samples 320 to 5119.
        const std::size_t before = std::min<std::size_t>(pushed, kPrerollSamples);
        std::vector<float> snapshot(speech().begin() + static_cast<std::ptrdiff_t>(pushed - before),
                                    speech().begin() + static_cast<std::ptrdiff_t>(pushed));
        e.padded.push_back(pad_segment(snapshot, seg));
        e.closing_chunk.push_back(i);
      }
      // Must come after the drain; counted earlier, the closing chunk would slip into its own
      // preroll.
      pushed += chunk.size();
    });
    return e;
  }

  static test::TempDir* dir_;
  static std::vector<float>* speech_;
};

test::TempDir* LocalAudioReal::dir_ = nullptr;
std::vector<float>* LocalAudioReal::speech_ = nullptr;

TEST_F(LocalAudioReal, VadSessionReportsBothSentencesPadded) {
  const Expected expected = reference();
  // Fatal, because the loop below indexes both entries.
  ASSERT_EQ(expected.padded.size(), 2u) << "the detector should find the two sentences";

  auto callback = std::make_shared<test::RecordingVadCallback>();
  auto session = VadSession::create(silero(), callback);
  ASSERT_TRUE(session) << session.error().to_string();
  std::vector<std::size_t> seen_at;
  for_each_chunk([&](std::size_t i, std::span<const float> chunk) {
    const auto before = callback->segments.size();
    session.value()->push_audio(chunk);
    // Adds one entry per segment, so two segments in one push would note the same chunk twice and
    // differ from a late delivery.
    for (auto k = before; k < callback->segments.size(); ++k) seen_at.push_back(i);
  });

  ASSERT_EQ(callback->segments.size(), 2u);
  EXPECT_EQ(seen_at, expected.closing_chunk);  // delivered inside the closing push
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& got = callback->segments[k];
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not thousands of
    // samples.
    EXPECT_TRUE(got == expected.padded[k]) << got.size() << " vs " << expected.padded[k].size();
    // Fatal as well, since the check below steps back kTailPaddingSamples from the end. The extra
    // 8000 samples are half a second at 16 kHz.
    ASSERT_GT(got.size(), kTailPaddingSamples + 8000);  // a spoken sentence, not a click
    EXPECT_TRUE(
        std::all_of(got.end() - kTailPaddingSamples, got.end(), [](float v) { return v == 0.f; }));
  }
  // The second sentence came after plenty of audio: a full preroll in front of it.
  const auto& second = callback->segments[1];
  EXPECT_TRUE(std::equal(second.begin(), second.begin() + 4800, expected.padded[1].begin()));
}

// The logged line speaks of continuing without a detector, but this session has no use without
// one, so here creation fails.
TEST_F(LocalAudioReal, MissingModelFailsTheVadSessionWithItsLine) {
  test::FdCapture err;
  auto session = VadSession::create(silero("/nonexistent/silero_vad.onnx"),
                                    std::make_shared<test::RecordingVadCallback>());
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().to_string(), "VAD model load failed");
  EXPECT_THAT(err.text(), ::testing::HasSubstr("sherpa: VAD create failed for "
                                               "/nonexistent/silero_vad.onnx; continuing without "
                                               "VAD\n"));
}

TEST_F(LocalAudioReal, SherpaSessionRecognisesEachSegmentAndClearsItsBuffer) {
  const Expected expected = reference();
  ASSERT_EQ(expected.padded.size(), 2u);

  auto backend = std::make_shared<test::FakeSttBackend>();
  // The answer carries the sample count, so each reported text can be traced to the segment it
  // came from.
  backend->answer_with([](const test::FakeSttBackend::Call& c) -> Result<std::string, SttError> {
    return "句" + std::to_string(c.samples.size());
  });
  auto callback = std::make_shared<test::RecordingSttCallback>();
  SttConfig config;
  // Goes only to the fake backend; the detector below is the real one.
  config.model_dir = "/unused";
  config.vad_config = silero();
  auto created = test::run_task(SherpaOnnxSession::create(config, callback, backend));
  ASSERT_TRUE(created);
  auto session = created.value();
  ASSERT_TRUE(session->has_vad());

  std::size_t after_last_close = 0;
  for_each_chunk([&](std::size_t i, std::span<const float> chunk) {
    session->push_audio(chunk);
    // Stays 0 up to and including the last closing chunk, then adds up. If chunk 100 closed the
    // segment and two full chunks follow, the result is 1024.
    after_last_close = i > expected.closing_chunk.back() ? after_last_close + chunk.size() : 0;
  });
  // Recognition runs on other threads, so the calls may be read only after both reports have
  // arrived.
  callback->wait_for_reports(2);

  std::vector<std::vector<float>> got;
  for (const auto& c : backend->calls()) got.push_back(c.samples);
  ASSERT_EQ(got.size(), 2u);
  if (got[0] != expected.padded[0]) std::swap(got[0], got[1]);  // tasks may finish in any order
  EXPECT_TRUE(got == expected.padded)
      << got[0].size() << " " << got[1].size() << " vs " << expected.padded[0].size() << " "
      << expected.padded[1].size();
  EXPECT_THAT(callback->segments(),
              UnorderedElementsAre("句" + std::to_string(expected.padded[0].size()),
                                   "句" + std::to_string(expected.padded[1].size())));

  // Only the audio pushed after the second segment closed is still buffered.
  ASSERT_TRUE(test::run_task(session->transcribe_partial(SttOpts{})));
  // Holds as long as the trailing audio fits the partial pass's window of 64000 samples, beyond
  // which only the newest part would be sent.
  EXPECT_EQ(backend->calls().back().samples.size(), after_last_close);
  // The trailing silence holds no speech: finalize answers without recognising anything.
  const auto before = backend->call_count();
  EXPECT_EQ(test::run_task(session->finalize(SttOpts{})).value(), "");
  EXPECT_EQ(backend->call_count(), before);
}

}  // namespace
}  // namespace vq::ffi
