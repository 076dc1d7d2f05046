// The voice-activity session and detector construction against a scripted detector: the
// configuration handed to sherpa-onnx, the padding around each segment, and the locks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "ffi/vocalquill-ffi/vad_session.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/fake_sherpa_api.hpp"
#include "tests/support/recording_callbacks.hpp"

namespace vq::ffi {
namespace {

using ::testing::HasSubstr;

// The four numeric settings all differ, so a value copied into the wrong field shows up in
// SileroAndTenSettings.
VadConfig silero(std::string path = "/models/silero_vad.onnx") {
  VadConfig::Silero s;
  s.model_path = std::move(path);
  s.threshold = 0.4f;
  s.min_silence_duration = 0.3f;
  s.min_speech_duration = 0.25f;
  s.max_speech_duration = 12.f;
  return VadConfig{s};
}

VadConfig ten_vad() {
  VadConfig::TenVad t;
  t.model_path = "/models/ten_vad.onnx";
  t.threshold = 0.6f;
  t.min_silence_duration = 0.5f;
  t.min_speech_duration = 0.2f;
  t.max_speech_duration = 8.f;
  return VadConfig{t};
}

// Samples 1, 2, 3, ... so that positions can be checked after padding.
std::vector<float> ramp(std::size_t n, float first = 1.f) {
  std::vector<float> v(n);
  // Whole numbers of the sizes used here are exact in float, so whole segments can be compared
  // with EXPECT_EQ instead of a tolerance.
  std::iota(v.begin(), v.end(), first);
  return v;
}

std::vector<float> zeros(std::size_t n) { return std::vector<float>(n, 0.f); }

// Joins the parts in order; the tests use it to spell out an expected segment as held samples,
// then speech, then trailing zeros.
std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(BuildVadFromConfig, SileroAndTenSettings) {
  test::FakeSherpaScope fake;
  ASSERT_NE(build_vad_from_config(silero()), nullptr);
  // This is a reference into the fake, not a copy, and the second build below records into the
  // same place. The silero checks therefore have to come before that build.
  const auto& c = fake->last_vad_config;
  EXPECT_EQ(fake->last_vad_silero_model, "/models/silero_vad.onnx");
  EXPECT_FLOAT_EQ(c.silero_vad.threshold, 0.4f);
  EXPECT_FLOAT_EQ(c.silero_vad.min_silence_duration, 0.3f);
  EXPECT_FLOAT_EQ(c.silero_vad.min_speech_duration, 0.25f);
  EXPECT_FLOAT_EQ(c.silero_vad.max_speech_duration, 12.f);
  EXPECT_EQ(c.silero_vad.window_size, 512);
  // Only the chosen detector's block is filled in; the other one must stay zeroed with a null
  // model. The second half checks the same the other way round.
  EXPECT_EQ(c.ten_vad.model, nullptr);
  EXPECT_EQ(c.ten_vad.window_size, 0);
  EXPECT_EQ(c.sample_rate, 16000);
  EXPECT_EQ(c.num_threads, 1);
  EXPECT_EQ(c.provider, nullptr);
  EXPECT_EQ(c.debug, 0);
  EXPECT_FLOAT_EQ(fake->last_vad_buffer_seconds, 30.f);

  ASSERT_NE(build_vad_from_config(ten_vad()), nullptr);
  const auto& t = fake->last_vad_config;
  EXPECT_EQ(fake->last_vad_ten_model, "/models/ten_vad.onnx");
  EXPECT_EQ(t.ten_vad.window_size, 160);
  EXPECT_FLOAT_EQ(t.ten_vad.threshold, 0.6f);
  EXPECT_FLOAT_EQ(t.ten_vad.max_speech_duration, 8.f);
  EXPECT_EQ(t.silero_vad.model, nullptr);
  EXPECT_EQ(t.silero_vad.window_size, 0);
  EXPECT_FLOAT_EQ(t.silero_vad.threshold, 0.f);
}

TEST(VadSession, DetectorThatCannotBeBuiltFailsTheSession) {
  // A null return and a thrown exception are two ways for creation to fail, and both must end in
  // the same error, the same log line and a released callback.
  for (bool throws : {false, true}) {
    test::FakeSherpaScope fake;
    fake->vad_create_returns_null = !throws;
    fake->vad_create_throws = throws;
    auto callback = std::make_shared<test::RecordingVadCallback>();
    test::FdCapture err;
    auto session = VadSession::create(silero("/nowhere/silero.onnx"), callback);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().to_string(), "VAD model load failed");
    EXPECT_EQ(err.text(),
              "sherpa: VAD create failed for /nowhere/silero.onnx; continuing without VAD\n");
    EXPECT_EQ(callback.use_count(), 1);  // released
  }
}

TEST(VadSession, PadsEachSegmentWithPrerollAndSilence) {
  test::FakeSherpaScope fake;
  auto callback = std::make_shared<test::RecordingVadCallback>();
  auto session = VadSession::create(silero(), callback).value();

  // Only 1000 samples before the closing push: all of them come first.
  session->push_audio(ramp(1000));
  // Values from 5000 up occur nowhere in the first pushes, so the speech part can't be mistaken
  // for padding.
  const auto segment = ramp(700, 5000.f);
  // Queued before the push because the fake closes its segments during the next accept, whatever
  // samples that push carries.
  fake->close_on_next_accept.push_back(segment);
  session->push_audio(ramp(512, 1001.f));
  ASSERT_EQ(callback->segments.size(), 1u);
  // The closing push's own samples, 1001 to 1512, are not part of the padding: 1000 held + 700
  // speech + 3200 zeros gives 4900 samples.
  EXPECT_EQ(callback->segments[0], concat({ramp(1000), segment, zeros(3200)}));

  // Plenty pushed since: exactly the newest 4800 before the closing push.
  session->push_audio(ramp(6000, 2000.f));
  fake->close_on_next_accept.push_back(segment);
  session->push_audio(ramp(512, 9000.f));
  ASSERT_EQ(callback->segments.size(), 2u);
  // The 6000 samples run from 2000 to 7999, so the newest 4800 start at 3200. Everything older,
  // including the previous closing push, has dropped out.
  EXPECT_EQ(callback->segments[1], concat({ramp(4800, 3200.f), segment, zeros(3200)}));

  // Pushes of a capture buffer's size, each wrapping round the held samples at another place.
  for (float at = 10000.f; at < 10000.f + 5 * 1365; at += 1365) session->push_audio(ramp(1365, at));
  fake->close_on_next_accept.push_back(segment);
  session->push_audio(ramp(512, 20000.f));
  ASSERT_EQ(callback->segments.size(), 3u);
  // Five pushes of 1365 make 6825 samples, 10000 to 16824, so the newest 4800 start at 12025.
  EXPECT_EQ(callback->segments[2],
            concat({ramp(4800, 10000.f + 5 * 1365 - 4800), segment, zeros(3200)}));
}

TEST(VadSession, TwoSegmentsInOnePushShareTheSnapshotAndEmptyOnesAreSkipped) {
  test::FakeSherpaScope fake;
  auto callback = std::make_shared<test::RecordingVadCallback>();
  auto session = VadSession::create(silero(), callback).value();
  session->push_audio(ramp(300));
  // The empty segment sits between two real ones, so skipping it must not stop the loop from
  // reaching the third.
  fake->close_on_next_accept = {ramp(10, 100.f), {}, ramp(20, 200.f)};
  session->push_audio(ramp(512, 301.f));
  ASSERT_EQ(callback->segments.size(), 2u);
  EXPECT_EQ(callback->segments[0], concat({ramp(300), ramp(10, 100.f), zeros(3200)}));
  // The second segment gets the same 300 samples in front as the first; neither the first segment
  // nor the closing push leaks into its padding.
  EXPECT_EQ(callback->segments[1], concat({ramp(300), ramp(20, 200.f), zeros(3200)}));
  // The counts must also match for the empty segment, which is destroyed even though it is never
  // reported.
  EXPECT_EQ(fake->segments_created, fake->segments_destroyed);
}

TEST(VadSession, EmptyPushLeavesThePrerollAlone) {
  test::FakeSherpaScope fake;
  auto callback = std::make_shared<test::RecordingVadCallback>();
  auto session = VadSession::create(silero(), callback).value();
  session->push_audio(ramp(100));
  session->push_audio({});
  fake->close_on_next_accept.push_back(ramp(5, 50.f));
  session->push_audio(ramp(10, 101.f));
  ASSERT_EQ(callback->segments.size(), 1u);
  // Only the length is compared: 100 samples from before the empty push, 5 of speech and 3200
  // zeros.
  EXPECT_EQ(callback->segments[0].size(), 100u + 5u + 3200u);
}

TEST(VadSession, CancelResetsTheDetectorAndForgetsThePreroll) {
  test::FakeSherpaScope fake;
  auto callback = std::make_shared<test::RecordingVadCallback>();
  auto session = VadSession::create(silero(), callback).value();
  session->push_audio(ramp(6000));
  session->cancel();
  EXPECT_EQ(fake->resets, 1);
  fake->close_on_next_accept.push_back(ramp(40, 7.f));
  session->push_audio(ramp(512));
  ASSERT_EQ(callback->segments.size(), 1u);
  // None of the 6000 samples pushed before cancel may appear, and the closing push is never its
  // own padding, so the segment begins directly with speech.
  EXPECT_EQ(callback->segments[0], concat({ramp(40, 7.f), zeros(3200)}));
}

TEST(VadSession, CallbackMayCallBackIntoTheSession) {
  test::FakeSherpaScope fake;
  auto callback = std::make_shared<test::RecordingVadCallback>();
  auto session = VadSession::create(silero(), callback).value();
  int reentered = 0;
  callback->during_segment = [&] {
    // No lock is held while on_segment runs, so this must not deadlock.
    if (reentered++ == 0) {
      // The counter lets only the first callback re-enter, which keeps the recursion bounded if
      // the inner push were to deliver a segment too.
      session->push_audio(ramp(16));
      session->cancel();
    }
  };
  fake->close_on_next_accept.push_back(ramp(8));
  session->push_audio(ramp(512));
  EXPECT_EQ(reentered, 1);
  // The single reset comes from the cancel made inside the callback, which shows that the inner
  // call really reached the detector.
  EXPECT_EQ(fake->resets, 1);
}

TEST(VadSession, DroppingTheSessionDestroysTheDetector) {
  test::FakeSherpaScope fake;
  auto callback = std::make_shared<test::RecordingVadCallback>();
  {
    auto session = VadSession::create(silero(), callback).value();
    session->push_audio(ramp(512));
  }
  EXPECT_EQ(fake->vads_created, 1);
  EXPECT_TRUE(fake->all_released());
  // Only the test's own pointer is left, so the session has given up its share of the callback.
  EXPECT_EQ(callback.use_count(), 1);
}

}  // namespace
}  // namespace vq::ffi
