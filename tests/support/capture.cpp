/*
 * Points a descriptor at an unlinked temporary file and later restores it from a duplicate,
 * flushing stdio at each switch so that buffered text lands on the right side.
 */
#include "tests/support/capture.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vq::test {

FdCapture::FdCapture(int fd) : fd_(fd) {
  std::fflush(nullptr);
  char name[] = "/tmp/vqcapture-XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  saved_ = dup(fd_);
  dup2(file_, fd_);
}

FdCapture::~FdCapture() {
  std::fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  close(file_);
}

std::string FdCapture::text() const {
  std::fflush(nullptr);
  std::string out;
  char buf[4096];
  off_t offset = 0;
  for (;;) {
    // pread leaves the file offset, shared with the redirected descriptor, where the next write
    // needs it.
    ssize_t n = pread(file_, buf, sizeof buf, offset);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    offset += n;
  }
  return out;
}

}  // namespace vq::test
