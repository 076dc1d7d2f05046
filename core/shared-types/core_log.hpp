#pragma once

// The core's diagnostics: one line per event on standard error, tag first.

#include <cstddef>
#include <string_view>

namespace vq {

// Longer lines are cut at a character boundary and end in "…": a text from outside (an error
// message, a file name) never floods the stream.
inline constexpr std::size_t kMaxLogLineBytes = 2000;

// Writes `line` and a line feed with a single write(2), so lines of concurrent callers never
// interleave. Line breaks inside `line` are written as \n and \r to keep one event on one line.
void log_line(std::string_view line) noexcept;

}  // namespace vq
