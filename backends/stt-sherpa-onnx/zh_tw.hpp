#pragma once

#include <string>
#include <string_view>

namespace vq::sherpa {

// `text` in Traditional Chinese as written in Taiwan (characters and phrases, OpenCC's s2twp
// tables). Text that needs no conversion comes back unchanged; so does all text when the
// conversion tables cannot be opened. Safe to call from several threads.
std::string to_taiwan_traditional(std::string_view text);

}  // namespace vq::sherpa
