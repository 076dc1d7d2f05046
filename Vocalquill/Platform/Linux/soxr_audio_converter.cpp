/*
 * Converts float audio between sample rates and channel counts with libsoxr. The factory checks
 * the formats and creates the resampler; each convert call then remaps the channels into an
 * interleaved scratch buffer, resamples that and splits the result into the output's channels. The
 * resampler keeps its filter history between calls, so one converter serves one continuous stream,
 * with its buffers fed in order and no two calls overlapping.
 */
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>

#include "Vocalquill/Platform/Linux/soxr_audio_converter.hpp"

namespace vqapp {
namespace {

struct SoxrDeleter {
  void operator()(soxr_t s) const { soxr_delete(s); }
};
using SoxrHandle = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDeleter>;

// Mixes the input down (or up) to the target's channels, then resamples every channel with one
// streaming soxr resampler so consecutive buffers join without clicks.
class SoxrConverter final : public AudioConverter {
 public:
  SoxrConverter(AudioFormat from, AudioFormat to, SoxrHandle soxr)
      : from_(from), to_(to), soxr_(std::move(soxr)) {}

  std::optional<std::string> convert(const AudioBuffer& input, AudioBuffer& output) override {
    if (input.channels.empty()) return std::string("input buffer holds no float samples");
    if (output.channels.size() != to_.channelCount)
      return std::string("output buffer has the wrong format");
    const std::size_t frames = input.frameLength;
    const std::uint32_t outChannels = to_.channelCount;
    interleavedIn_.assign(frames * outChannels, 0.0f);
    const std::size_t inChannels = input.channels.size();
    for (std::size_t f = 0; f < frames; ++f) {
      if (outChannels == 1) {
        // Mono output is the average of the input channels: 0.5 and 0.25 give 0.375. A channel
        // shorter than frameLength counts as silence past its end.
        float sum = 0;
        for (const auto& ch : input.channels) sum += f < ch.size() ? ch[f] : 0.0f;
        interleavedIn_[f] = sum / static_cast<float>(inChannels);
      } else {
        for (std::uint32_t c = 0; c < outChannels; ++c) {
          // Output channels beyond the last input one repeat it, so mono feeds both sides of
          // stereo; surplus input channels are dropped.
          const auto& ch = input.channels[std::min<std::size_t>(c, inChannels - 1)];
          interleavedIn_[f * outChannels + c] = f < ch.size() ? ch[f] : 0.0f;
        }
      }
    }
    interleavedOut_.assign(static_cast<std::size_t>(output.frameCapacity) * outChannels, 0.0f);
    std::size_t used = 0;
    std::size_t produced = 0;
    // soxr counts frames per channel, not single floats: 480 stereo frames are 960 floats in the
    // buffer.
    soxr_error_t err = soxr_process(soxr_.get(), interleavedIn_.data(), frames, &used,
                                    interleavedOut_.data(), output.frameCapacity, &produced);
    if (err != nullptr) return std::string(err);
    for (std::uint32_t c = 0; c < outChannels; ++c) {
      auto& ch = output.channels[c];
      for (std::size_t f = 0; f < produced; ++f) ch[f] = interleavedOut_[f * outChannels + c];
    }
    // The resampler delays its output, so an early call may succeed with few frames or none.
    output.frameLength = static_cast<std::uint32_t>(produced);
    return std::nullopt;
  }

 private:
  AudioFormat from_;
  AudioFormat to_;
  SoxrHandle soxr_;
  std::vector<float> interleavedIn_;
  std::vector<float> interleavedOut_;
};

}  // namespace

std::unique_ptr<AudioConverter> makeAudioConverter(const AudioFormat& from, const AudioFormat& to) {
  // Zero, negative, NaN and infinite rates are refused before they reach soxr.
  if (!(from.sampleRate > 0) || !(to.sampleRate > 0) || !std::isfinite(from.sampleRate) ||
      !std::isfinite(to.sampleRate) || from.channelCount == 0 || to.channelCount == 0) {
    return nullptr;
  }
  soxr_error_t err = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // Created with the target's channel count, because channels are remapped before resampling.
  soxr_t raw =
      soxr_create(from.sampleRate, to.sampleRate, to.channelCount, &err, &io, &quality, nullptr);
  if (raw == nullptr || err != nullptr) {
    if (raw != nullptr) soxr_delete(raw);
    return nullptr;
  }
  return std::make_unique<SoxrConverter>(from, to, SoxrHandle(raw));
}

}  // namespace vqapp
