#pragma once

// Whether the application starts when the user logs in. On Linux this is an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/vocalquill.desktop (default ~/.config/autostart).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vqapp {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual bool isEnabled() = 0;
  // Each returns the failure's description, or nothing on success.
  virtual std::optional<std::string> registerItem() = 0;
  virtual std::optional<std::string> unregisterItem() = 0;
};

// The autostart entry's path, read from the environment on every call.
std::filesystem::path autostartEntryPath();

}  // namespace vqapp
