#include "core/shared-types/core_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vq {

void log_line(std::string_view line) noexcept {
  try {
    std::string out;
    out.reserve(line.size() + 1);
    for (char c : line) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out += c;
      }
    }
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
