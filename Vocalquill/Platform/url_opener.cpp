/*
 * Opens web and file locations by spawning xdg-open, after checking the scheme and rejecting
 * control characters that would cut the argument short or break a line. A detached thread reaps
 * each child.
 */
#include "Vocalquill/Platform/url_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <string_view>
#include <thread>
#include <vector>

#include "Vocalquill/Platform/log.hpp"

extern char** environ;

namespace vqapp {

namespace {

bool hasOpenableScheme(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://", "file://"}) {
    if (url.substr(0, scheme.size()) == scheme) return true;
  }
  return false;
}

class XdgUrlOpener final : public UrlOpener {
 public:
  bool open(const std::string& url) override {
    if (!hasOpenableScheme(url) ||
        url.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
      Logger::ui().info("url: no handler on this desktop for {}", Public(url));
      return false;
    }
    std::string program = "xdg-open";
    std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    // The URL is passed as one argument without a shell, so it needs no quoting. Success means
    // xdg-open started, not that a handler accepted the URL.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) != 0) {
      Logger::ui().error("url: xdg-open could not be started");
      return false;
    }
    // Reaped off the caller's thread: xdg-open may wait for the handler it starts.
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    }).detach();
    return true;
  }
};

}  // namespace

std::shared_ptr<UrlOpener> makeXdgUrlOpener() { return std::make_shared<XdgUrlOpener>(); }

}  // namespace vqapp
