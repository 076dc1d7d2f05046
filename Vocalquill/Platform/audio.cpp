/*
 * Creates silent float buffers, sizes the output of a rate conversion and measures signal level. A
 * capacity from convertedFrameCapacity can go straight to AudioBuffer::allocate, which refuses the
 * 0 that unusable rates give.
 */
#include "Vocalquill/Platform/audio.hpp"

#include <cmath>
#include <limits>

namespace vqapp {

std::optional<AudioBuffer> AudioBuffer::allocate(const AudioFormat& format,
                                                 std::uint32_t capacity) {
  if (capacity == 0 || format.channelCount == 0) return std::nullopt;
  AudioBuffer buffer;
  buffer.format = format;
  buffer.frameCapacity = capacity;
  buffer.channels.assign(format.channelCount, std::vector<float>(capacity, 0.0f));
  return buffer;
}

std::uint32_t convertedFrameCapacity(double toRate, double fromRate, std::uint32_t frames) {
  if (!(std::isfinite(toRate) && std::isfinite(fromRate)) || toRate <= 0 || fromRate <= 0) return 0;
  // Going from 48000 to 16000 Hz, 1024 frames give 341.33, which the final cast truncates to 341.
  const double wanted = toRate / fromRate * static_cast<double>(frames);
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  // Casting a double beyond the integer's range is undefined, so such results are capped first.
  if (!std::isfinite(wanted) || wanted >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(wanted);
}

double firstChannelRms(const AudioBuffer& buffer) {
  if (buffer.channels.empty() || buffer.frameLength == 0) return 0.0;
  const auto& samples = buffer.channels.front();
  const std::size_t n = std::min<std::size_t>(buffer.frameLength, samples.size());
  if (n == 0) return 0.0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  // The divisor is frameLength, not n, so frames without a stored sample count as silence.
  return std::sqrt(sum / static_cast<double>(buffer.frameLength));
}

}  // namespace vqapp
