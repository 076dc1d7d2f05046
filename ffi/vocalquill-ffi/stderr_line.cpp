#include "ffi/vocalquill-ffi/stderr_line.hpp"

#include <unistd.h>

#include <string>

namespace vq::ffi {

void write_stderr_line(std::string_view line) {
  std::string out(line);
  out += '\n';
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace vq::ffi
