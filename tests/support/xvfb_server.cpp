#include "tests/support/xvfb_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "tests/support/test_limits.hpp"

extern char** environ;

namespace vq::test {

XvfbServer::XvfbServer() {
  int fds[2];
  if (pipe(fds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string fd = std::to_string(fds[1]);
  // -noreset: a server that resets when its last client leaves refuses connections meanwhile,
  // and the tests connect and disconnect short-lived clients (xdotool) all the time.
  const char* argv[] = {"Xvfb",     "-displayfd", fd.c_str(), "-nolisten",  "tcp",
                        "-noreset", "-screen",    "0",        "640x480x24", nullptr};
  if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  // Xvfb writes the display number and a line feed once it accepts connections.
  using Clock = std::chrono::steady_clock;
  const auto giveUp = Clock::now() + limits::kProgramStart;
  std::string number;
  bool whole = false;
  while (pid_ > 0 && !whole) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUp - Clock::now());
    pollfd ready{fds[0], POLLIN, 0};
    char c = 0;
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1 ||
        read(fds[0], &c, 1) != 1) {
      break;
    }
    whole = c == '\n';
    if (!whole) number += c;
  }
  close(fds[0]);
  if (whole && !number.empty()) display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace vq::test
