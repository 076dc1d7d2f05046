#pragma once

#include <sys/types.h>
#include <string>

namespace vq::test {

// A private Xvfb server on a free display number, for the life of the object. display() is
// empty when Xvfb could not start.
class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace vq::test
