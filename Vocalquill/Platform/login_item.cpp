#include "Vocalquill/Platform/login_item.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace vqapp {

namespace {

std::filesystem::path configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / ".config";
}

// Desktop-entry Exec values treat these characters specially; a path holding any of them is
// quoted, with the quoting characters escaped.
std::string execValue(const std::string& path) {
  if (path.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos) return path;
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted += c;
  }
  return quoted + "\"";
}

class XdgLoginItem final : public LoginItem {
 public:
  explicit XdgLoginItem(std::filesystem::path executable) : executable_(std::move(executable)) {}

  bool isEnabled() override {
    std::error_code ec;
    return std::filesystem::is_regular_file(autostartEntryPath(), ec);
  }

  std::optional<std::string> registerItem() override {
    std::error_code ec;
    auto entry = autostartEntryPath();
    std::filesystem::create_directories(entry.parent_path(), ec);
    if (ec) return "Cannot create " + entry.parent_path().string() + ": " + ec.message();
    auto program = executable_;
    if (program.empty()) program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (program.empty()) return "Cannot find the running program: " + ec.message();
    // Written beside the entry and renamed, so a session starting meanwhile never reads half.
    auto temp = entry;
    temp += ".tmp";
    {
      std::ofstream out(temp, std::ios::trunc);
      out << "[Desktop Entry]\nType=Application\nName=Vocalquill\nExec="
          << execValue(program.string()) << "\nX-GNOME-Autostart-enabled=true\n";
      if (!out.flush()) return "Cannot write " + temp.string();
    }
    std::filesystem::rename(temp, entry, ec);
    if (ec) {
      std::filesystem::remove(temp, ec);
      return "Cannot write " + entry.string();
    }
    return std::nullopt;
  }

  std::optional<std::string> unregisterItem() override {
    std::error_code ec;
    std::filesystem::remove(autostartEntryPath(), ec);
    if (ec) return "Cannot remove " + autostartEntryPath().string() + ": " + ec.message();
    return std::nullopt;
  }

 private:
  std::filesystem::path executable_;
};

}  // namespace

std::filesystem::path autostartEntryPath() {
  return configHome() / "autostart" / "vocalquill.desktop";
}

std::shared_ptr<LoginItem> makeXdgLoginItem(std::filesystem::path executable) {
  return std::make_shared<XdgLoginItem>(std::move(executable));
}

}  // namespace vqapp
