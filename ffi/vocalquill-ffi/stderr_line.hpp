#pragma once

#include <string_view>

namespace vq::ffi {

// Writes `line` and a line feed to stderr with a single write, so that lines written by
// different threads never interleave; bounded and escaped as every core log line (log_line).
void write_stderr_line(std::string_view line);

}  // namespace vq::ffi
