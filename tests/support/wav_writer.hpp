#pragma once

#include <cstdint>
#include <filesystem>

namespace vq::test {

// Writes a 16-bit PCM WAV file of `seconds` of a 440 Hz tone (left) and 660 Hz tone (right, and
// any further channel) at `sampleRate`.
void writeToneWav(const std::filesystem::path& path, std::uint32_t sampleRate,
                  std::uint16_t channels, double seconds);

}  // namespace vq::test
