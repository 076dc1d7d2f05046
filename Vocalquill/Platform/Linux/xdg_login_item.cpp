#include "Vocalquill/Platform/login_item.hpp"

#include <cstdlib>
#include <system_error>

#include "Vocalquill/Platform/Common/atomic_file.hpp"
#include "Vocalquill/Platform/Linux/factories.hpp"

namespace vqapp {

namespace {

// The Exec value of a desktop entry that starts `path`, or nothing when no entry can: the value
// is a string, which may hold no control character except the three it has escapes for.
//
// Two rules apply, in this order when the file is read: the string's escapes (\n, \t, \r and
// \\), then the Exec quoting (an argument holding a reserved character is put in double quotes,
// inside which ", `, $ and \ take a backslash; % is written %% anywhere). So the quoting is
// built first, and then its backslashes and control characters are escaped as a string's.
std::optional<std::string> execValue(const std::string& path) {
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t' && c != '\r') || byte == 0x7F) return std::nullopt;
  }
  std::string argument;
  if (path.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`%=") == std::string::npos) {
    argument = path;
  } else {
    argument = "\"";
    for (char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
      if (c == '%') {
        argument += "%%";
        continue;
      }
      argument += c;
    }
    argument += '"';
  }
  std::string value;
  for (char c : argument) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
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
    auto exec = execValue(program.string());
    if (!exec) return std::string("The program's path holds a control character");
    // Written beside the entry and renamed, so a session starting meanwhile never reads half.
    if (auto failure = replaceFileAtomically(
            entry,
            "[Desktop Entry]\nType=Application\nName=Vocalquill\nExec=" + *exec +
                "\nX-GNOME-Autostart-enabled=true\n",
            0644)) {
      return "Cannot write " + entry.string() + ": " + *failure;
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

std::shared_ptr<LoginItem> makeXdgLoginItem(std::filesystem::path executable) {
  return std::make_shared<XdgLoginItem>(std::move(executable));
}

}  // namespace vqapp
