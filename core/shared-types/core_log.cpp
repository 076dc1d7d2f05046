#include "core/shared-types/core_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vq {

namespace {

// A line cut at kMaxLogLineBytes, or at the start of the character that straddles it.
std::string_view bounded(std::string_view line) {
  if (line.size() <= kMaxLogLineBytes) return line;
  std::size_t end = kMaxLogLineBytes;
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80;
       ++back) {
    --end;
  }
  return line.substr(0, end);
}

}  // namespace

void log_line(std::string_view line) noexcept {
  try {
    const std::string_view kept = bounded(line);
    std::string out;
    out.reserve(kept.size() + 8);
    for (char c : kept) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out += c;
      }
    }
    if (kept.size() < line.size()) out += "\u2026";
    out += '\n';
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  } catch (...) {
    // A log line that cannot be built (out of memory) is dropped, never an error.
  }
}

}  // namespace vq
