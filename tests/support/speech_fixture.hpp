#pragma once

// Spoken English made at test time with espeak-ng and sox: 16 kHz mono float samples.

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace vq::test {

// Each sentence spoken, followed by `gap_seconds` of silence, as one stream of samples.
// Files are written into `dir`. Throws when espeak-ng or sox fails.
std::vector<float> make_speech(const TempDir& dir, const std::vector<std::string>& sentences,
                               double gap_seconds);

}  // namespace vq::test
