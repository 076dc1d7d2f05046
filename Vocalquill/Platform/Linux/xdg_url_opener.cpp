#include "Vocalquill/Platform/url_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "Vocalquill/Platform/Linux/factories.hpp"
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

// Starts `argv` (its first entry found on PATH) without a shell and without waiting for it.
bool spawnDetached(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  // Reaped off the caller's thread: the program may run for as long as the user keeps it open.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

// The executable `name` in a folder of PATH, or nothing.
std::optional<std::string> findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const auto end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
    if (folder.empty()) continue;
    std::string candidate = std::string(folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

struct SoundSettingsProgram {
  const char* desktop;  // the XDG_CURRENT_DESKTOP name it belongs to; empty for any
  std::vector<std::string> argv;
};

// The command that opens the sound settings here, or nothing.
std::optional<std::vector<std::string>> soundSettingsCommand() {
  static const std::vector<SoundSettingsProgram> programs = {
      {"GNOME", {"gnome-control-center", "sound"}},
      {"KDE", {"systemsettings", "kcm_pulseaudio"}},
      {"", {"pavucontrol", "--tab=4"}},  // its input devices
      {"MATE", {"mate-volume-control"}},
      {"X-Cinnamon", {"cinnamon-settings", "sound"}},
  };
  const char* current = std::getenv("XDG_CURRENT_DESKTOP");
  const std::string desktops = current != nullptr ? current : "";
  auto onThisDesktop = [&](const SoundSettingsProgram& p) {
    return *p.desktop != '\0' && desktops.find(p.desktop) != std::string::npos;
  };
  // The desktop's own first, then any that is installed.
  for (bool own : {true, false}) {
    for (const auto& program : programs) {
      if (own != onThisDesktop(program)) continue;
      if (auto found = findOnPath(program.argv.front())) {
        auto argv = program.argv;
        argv.front() = *found;
        return argv;
      }
    }
  }
  return std::nullopt;
}

class XdgUrlOpener final : public UrlOpener {
 public:
  bool open(const std::string& url) override {
    if (!hasOpenableScheme(url) ||
        url.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
      Logger::ui().info("url: no handler on this desktop for {}", Public(url));
      return false;
    }
    if (!spawnDetached({"xdg-open", url})) {
      Logger::ui().error("url: xdg-open could not be started");
      return false;
    }
    return true;
  }

  bool canOpenSoundSettings() override { return soundSettingsCommand().has_value(); }

  bool openSoundSettings() override {
    auto command = soundSettingsCommand();
    if (!command) {
      Logger::ui().info("sound settings: no sound settings program on this desktop");
      return false;
    }
    const std::string program = command->front();
    if (!spawnDetached(std::move(*command))) {
      Logger::ui().error("sound settings: {} could not be started", Public(program));
      return false;
    }
    return true;
  }
};

}  // namespace

std::shared_ptr<UrlOpener> makeXdgUrlOpener() { return std::make_shared<XdgUrlOpener>(); }

}  // namespace vqapp
