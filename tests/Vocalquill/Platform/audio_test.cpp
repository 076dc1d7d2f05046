/*
 * Covers the path of recorded sound from a WAV file to 16 kHz mono, with the buffer sizing and
 * level measurement around it. A clip stands in for a microphone: the engine's tap receives its
 * buffers when the test pumps them, and a converter turns each into a new buffer sized by
 * convertedFrameCapacity().
 */
#include "Vocalquill/Platform/audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Vocalquill/Platform/Common/clip_audio_system.hpp"
#include "Vocalquill/Platform/Linux/factories.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wav_writer.hpp"

namespace vqapp {
namespace {

// 4096 frames at 48 kHz become 4096 / 3 = 1365.33, cut to 1365. Rates that are zero, negative, NaN
// or infinite give 0, and a result too large for 32 bits is held at the maximum.
TEST(AudioCapacity, RateRatioTruncatedAndSafeForMissingRates) {
  EXPECT_EQ(convertedFrameCapacity(16000, 48000, 4096), 1365u);
  EXPECT_EQ(convertedFrameCapacity(16000, 16000, 4096), 4096u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (auto [to, from] :
       {std::pair{16000.0, 0.0}, {0.0, 48000.0}, {16000.0, -1.0}, {nan, 48000.0}, {16000.0, inf}}) {
    EXPECT_EQ(convertedFrameCapacity(to, from, 4096), 0u) << to << " / " << from;
  }
  EXPECT_EQ(convertedFrameCapacity(1e12, 1, 4096), std::numeric_limits<std::uint32_t>::max());
  EXPECT_FALSE(AudioBuffer::allocate({16000, 1}, 0));
  EXPECT_EQ(makeAudioConverter({0, 2}, {16000, 1}), nullptr);
}

TEST(AudioLevel, RmsOfEmptyAndSilentBuffersIsZero) {
  AudioBuffer empty;
  empty.format = {48000, 1};
  empty.channels = {{}};
  EXPECT_EQ(firstChannelRms(empty), 0.0);
  // A frame count without channel data: the length alone must not lead to reading samples.
  AudioBuffer noFloatData;
  noFloatData.frameLength = 4096;
  EXPECT_EQ(firstChannelRms(noFloatData), 0.0);
  AudioBuffer square;
  square.frameLength = 4;
  square.channels = {{0.5f, -0.5f, 0.5f, -0.5f}};
  EXPECT_DOUBLE_EQ(firstChannelRms(square), 0.5);
}

TEST(AudioConversion, StereoWavAt48kBecomesMono16kWithItsLevelKept) {
  vq::test::TempDir dir;
  vq::test::writeToneWav(dir.path() / "tone.wav", 48000, 2, 1.0);
  auto clip = readWavFile(dir.path() / "tone.wav");
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->frameLength, 48000u);
  ClipAudioSystem system(*clip, ClipAudioSystem::Delivery::manual);
  auto engine = system.makeEngine();
  auto converter = makeAudioConverter(engine->inputFormat(), {16000, 1});
  ASSERT_TRUE(converter);
  std::uint64_t produced = 0;
  double sumSquares = 0;
  engine->installTap(4096, [&](const AudioBuffer& in) {
    // 4096 frames need room for 1365, and the last, shorter buffer of 2944 for 981.
    auto out =
        AudioBuffer::allocate({16000, 1}, convertedFrameCapacity(16000, 48000, in.frameLength));
    ASSERT_TRUE(out);
    ASSERT_FALSE(converter->convert(in, *out));
    for (std::uint32_t i = 0; i < out->frameLength; ++i)
      sumSquares += out->channels[0][i] * out->channels[0][i];
    produced += out->frameLength;
  });
  ASSERT_FALSE(engine->start());
  // Eleven full buffers make 45056 frames, and the twelfth carries the remaining 2944.
  EXPECT_EQ(system.pump(), 12u);  // 48000 frames in 4096-frame buffers
  engine->stop();
  // The resampler keeps a little history back; nearly a second of 16 kHz audio comes out.
  EXPECT_GT(produced, 15000u);
  // A third of 48000 frames is the most that one second can give at 16 kHz.
  EXPECT_LE(produced, 16000u);
  // Two tones of amplitude 0.25 averaged to mono: two 0.125 sinusoids, together RMS 0.125.
  EXPECT_NEAR(std::sqrt(sumSquares / static_cast<double>(produced)), 0.125, 0.02);
}

TEST(ClipAudio, UnreadableFileGivesNothing) {
  vq::test::TempDir dir;
  // The RIFF and WAVE marks are in place but no usable chunks follow, so recognising the header is
  // not enough.
  EXPECT_FALSE(readWavFile(dir.write("bad.wav", "RIFF....WAVEjunk")));
  EXPECT_FALSE(readWavFile(dir.path() / "missing.wav"));
}

}  // namespace
}  // namespace vqapp
