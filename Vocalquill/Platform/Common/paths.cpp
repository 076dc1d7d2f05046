/*
 * Builds each folder path from its XDG variable or from a default under the home folder, and
 * shortens paths for display, reading the environment anew each time and creating a folder only
 * for the dictionary.
 */
#include "Vocalquill/Platform/Common/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vqapp {
namespace {

std::filesystem::path home() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return "/tmp";
}

// An XDG variable counts only when it holds an absolute path.
std::filesystem::path xdg(const char* variable, const char* fallbackUnderHome) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return v;
  return home() / fallbackUnderHome;
}

}  // namespace

namespace Paths {

std::filesystem::path applicationSupport() {
  return xdg("XDG_DATA_HOME", ".local/share") / "Vocalquill";
}

std::filesystem::path configDirectory() { return xdg("XDG_CONFIG_HOME", ".config") / "Vocalquill"; }

std::filesystem::path stateDirectory() {
  return xdg("XDG_STATE_HOME", ".local/state") / "Vocalquill";
}

std::string shownPath(const std::filesystem::path& path) {
  const std::string text = path.string();
  std::string base = home().string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The character after the match must be a slash or the end: with a home of /home/u, /home/u/x
  // becomes ~/x, while /home/user stays whole. A home of "/" shortens nothing.
  if (base.size() > 1 && text.starts_with(base) &&
      (text.size() == base.size() || text[base.size()] == '/')) {
    return "~" + text.substr(base.size());
  }
  return text;
}

}  // namespace Paths

std::filesystem::path dictionaryFilePath() {
  auto folder = Paths::applicationSupport();
  std::error_code ec;
  // The error code keeps a failure from throwing; the path is returned even then.
  std::filesystem::create_directories(folder, ec);
  return folder / "dict.json";
}

}  // namespace vqapp
