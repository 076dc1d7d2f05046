/*
 * Writes a complete WAV file front to back: the sizes are computed from the duration first, so the
 * header needs no patching after the samples.
 */
#include "tests/support/wav_writer.hpp"

#include <cmath>
#include <fstream>
#include <vector>

namespace vq::test {

namespace {
// Low byte first, as WAV requires, whatever the host's byte order.
void put16(std::ofstream& out, std::uint16_t v) {
  const char b[2] = {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
  out.write(b, 2);
}
void put32(std::ofstream& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                     static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
  out.write(b, 4);
}
}  // namespace

void writeToneWav(const std::filesystem::path& path, std::uint32_t sampleRate,
                  std::uint16_t channels, double seconds) {
  // A fraction of a frame is dropped.
  const auto frames = static_cast<std::uint32_t>(seconds * sampleRate);
  const std::uint32_t dataBytes = frames * channels * 2;
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  // The size of what follows this field: 4 for "WAVE", 24 for the format chunk and 8 for the data
  // chunk's header, plus the samples.
  put32(out, 36 + dataBytes);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1);
  put16(out, channels);
  put32(out, sampleRate);
  put32(out, sampleRate * channels * 2);
  put16(out, static_cast<std::uint16_t>(channels * 2));
  put16(out, 16);
  out.write("data", 4);
  put32(out, dataBytes);
  for (std::uint32_t f = 0; f < frames; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      const double hz = c == 0 ? 440.0 : 660.0;
      const double v = 0.25 * std::sin(2 * M_PI * hz * f / sampleRate);
      // Peaks are near 8192, a quarter of full scale. Negative samples keep their two's complement
      // bits: -8192 is written as 0xE000.
      put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))));
    }
  }
}

}  // namespace vq::test
