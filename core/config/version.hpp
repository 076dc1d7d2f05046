#pragma once

#include <string>

namespace vq::config {

// The core's version text.
std::string version();

}  // namespace vq::config
