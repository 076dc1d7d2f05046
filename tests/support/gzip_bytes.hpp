#pragma once

// Compressed answers for tests of the HTTP layer, made with the system's gzip. Header-only: a
// test using it links vq_platform_models (the Process layer).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "Vocalquill/Platform/Common/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vq::test {

// `content` compressed by gzip.
inline std::string gzipOf(const std::string& content) {
  TempDir dir;
  auto file = dir.write("plain", content);
  auto out = vqapp::Process::run("/usr/bin/gzip", {"-c", "-n", "-1", file.string()},
                                 {.captureOutput = true});
  EXPECT_FALSE(out.launchError);
  EXPECT_EQ(out.status, 0);
  return out.standardOutput;
}

// A gzip bomb: a small answer that inflates to `bytes` zero bytes.
inline std::string gzipOfZeros(std::uint64_t bytes) {
  TempDir dir;
  auto file = dir / "zeros";
  dir.write("zeros", "");
  std::filesystem::resize_file(file, bytes);  // sparse: nothing is written to make it
  auto out = vqapp::Process::run("/usr/bin/gzip", {"-c", "-n", "-9", file.string()},
                                 {.captureOutput = true});
  EXPECT_FALSE(out.launchError);
  EXPECT_EQ(out.status, 0);
  return out.standardOutput;
}

// The gzip header, then a piece that repeats without end: an empty stored deflate block (not
// the last), which inflates to nothing. Streamed, the answer never grows after decompression.
inline std::string gzipHeader() {
  return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
}
inline std::string emptyDeflateBlocks(std::size_t count) {
  std::string block("\x00\x00\x00\xff\xff", 5);
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += block;
  return out;
}

}  // namespace vq::test
