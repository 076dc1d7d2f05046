#pragma once

#include <string>

namespace vq::test {

// Redirects a file descriptor (stderr by default) into a pipe-backed temp file for the
// lifetime of the object; `text()` returns everything written so far.
class FdCapture {
 public:
  explicit FdCapture(int fd = 2);
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  std::string text() const;

 private:
  int fd_;
  int saved_;
  int file_;
};

}  // namespace vq::test
