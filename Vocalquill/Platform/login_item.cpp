/*
 * Derives the autostart entry's location from environment variables alone; nothing here touches
 * the file system.
 */
#include "Vocalquill/Platform/login_item.hpp"

#include <cstdlib>

namespace vqapp {
namespace {

std::filesystem::path configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value counts as unset, as the XDG convention requires.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / ".config";
}

}  // namespace

std::filesystem::path autostartEntryPath() {
  return configHome() / "autostart" / "vocalquill.desktop";
}

}  // namespace vqapp
