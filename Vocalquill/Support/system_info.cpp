/*
 * Collects four descriptive strings about the machine, each from its own source, so that one
 * failing leaves the others intact. SystemInfo::read() starts from the "?" defaults and overwrites
 * a field only when it has something to put there. `root` redirects the file reads alone: uname()
 * and the locale variables still describe the running process.
 */
#include "Vocalquill/Support/system_info.hpp"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vqapp {
namespace {

std::string firstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// The PRETTY_NAME of os-release, its quotes removed.
std::string osRelease(const std::filesystem::path& root) {
  // The second file is consulted only when the first is missing or yields no non-empty name.
  for (const char* name : {"etc/os-release", "usr/lib/os-release"}) {
    std::ifstream in(root / name);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
      // 12 is the length of "PRETTY_NAME=".
      std::string value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      if (!value.empty()) return value;
    }
  }
  return {};
}

std::string orUnknown(std::string value) { return value.empty() ? "?" : value; }

}  // namespace

SystemInfo SystemInfo::read(const std::filesystem::path& root) {
  SystemInfo info;
  std::string os = osRelease(root);
  struct utsname names {};
  bool haveUname = ::uname(&names) == 0;
  if (haveUname) {
    std::string kernel = std::string(names.sysname) + " " + names.release;
    // Gives, for example, "Debian GNU/Linux 12 (Linux 6.1.0)", or the kernel part alone without
    // os-release.
    os = os.empty() ? kernel : os + " (" + kernel + ")";
    info.architecture = orUnknown(names.machine);
  }
  info.osVersion = orUnknown(os);
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  if (locale != nullptr) {
    // "en_US.UTF-8@euro" names the locale "en_US".
    std::string id(locale);
    // Without a dot or an at sign the search returns npos, and substr() then keeps the whole name.
    id = id.substr(0, id.find_first_of(".@"));
    if (!id.empty()) info.locale = id;
  }
  const auto dmi = root / "sys/class/dmi/id";
  std::string vendor = firstLine(dmi / "sys_vendor");
  std::string product = firstLine(dmi / "product_name");
  // A vendor without a product name is not used, so the model stays "?".
  if (!product.empty()) {
    info.machineModel = vendor.empty() ? product : vendor + " " + product;
  }
  return info;
}

}  // namespace vqapp
