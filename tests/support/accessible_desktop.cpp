#include "tests/support/accessible_desktop.hpp"

#include <cstdlib>
#include <filesystem>

#include "tests/support/private_bus.hpp"

namespace vq::test {
namespace {

constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";

}  // namespace

AccessibleDesktop::AccessibleDesktop() {
  if (display().empty()) {
    failure_ = "Xvfb could not start";
    return;
  }
  const auto socketDir = dir_ / "bus";
  std::filesystem::create_directories(socketDir);
  const std::string config = privateSessionBusConfig(socketDir);
  const auto configFile = dir_.write("bus.conf", config);
  const auto addressFile = dir_ / "bus.address";
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + configFile.string(), "--nofork",
                               "--print-address=1"},
      environment(dir_.path()), ChildProcess::Output{addressFile.string(), {}});
  const bool printed = bus_->started() && eventually([&] {
                         return readText(addressFile).find('\n') != std::string::npos;
                       });
  if (!printed) {
    failure_ = "D-Bus cannot run here: dbus-daemon did not start a session bus";
    return;
  }
  const std::string text = readText(addressFile);
  busAddress_ = text.substr(0, text.find('\n'));
}

AccessibleDesktop::~AccessibleDesktop() {
  service_.reset();
  bus_.reset();
}

bool AccessibleDesktop::startAccessibilityService(bool enabled) {
  if (!failure_.empty() || service_) return false;
  auto env = environment(dir_ / "service");
  // The switch lives in the desktop's settings; these stay in the launcher's memory.
  env.push_back("GSETTINGS_BACKEND=memory");
  service_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{kLauncher, "--launch-immediately",
                               std::string("--a11y=") + (enabled ? "1" : "0")},
      env, ChildProcess::Output{{}, (dir_ / "service.log").string()});
  return service_->started() &&
         eventually([&] { return accessibilityEnabled() == std::optional<bool>(enabled); });
}

bool AccessibleDesktop::setAccessibilityEnabled(bool enabled) {
  return runProgram(
             {"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
              "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
              std::string("variant:boolean:") + (enabled ? "true" : "false")},
             environment(dir_.path()))
      .has_value();
}

std::optional<bool> AccessibleDesktop::accessibilityEnabled() const {
  const auto reply = runProgram(
      {"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
       "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status", "string:IsEnabled"},
      environment(dir_.path()));
  if (!reply) return std::nullopt;
  if (reply->find("boolean true") != std::string::npos) return true;
  if (reply->find("boolean false") != std::string::npos) return false;
  return std::nullopt;
}

std::vector<std::string> AccessibleDesktop::environment(const std::filesystem::path& home) const {
  std::filesystem::create_directories(home);
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);
  std::vector<std::string> env = {
      "DISPLAY=" + display(),
      "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
      "HOME=" + home.string(),
      "XDG_RUNTIME_DIR=" + home.string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_STATE_HOME=" + (home / "state").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
  };
  return env;
}

}  // namespace vq::test
