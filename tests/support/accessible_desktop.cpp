/*
 * Brings up a desktop in stages from child processes. The constructor needs the display first,
 * then writes a bus configuration, starts dbus-daemon and reads back the address it prints; if
 * either stage fails, failure_ holds the reason and the three start methods return false at once.
 * Each of those methods launches its program at most once and returns true only when polling shows
 * it at work, not merely launched. The programs started here get their variables from
 * environment(), which ties them to this display and bus.
 */
#include "tests/support/accessible_desktop.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/support/private_bus.hpp"
#include "tests/support/test_limits.hpp"

// Last: the X11 headers define macros (None, Bool, Status) that clash with other headers.
#include <X11/Xlib.h>

namespace vq::test {
namespace {

// An absolute path, since libexec folders are not normally on PATH, where a bare name would be
// looked up.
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
  // --nofork keeps the daemon in the very process that bus_ holds and later kills. Its address
  // goes to descriptor 1, and so into addressFile.
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + configFile.string(), "--nofork",
                               "--print-address=1"},
      environment(dir_.path()), ChildProcess::Output{addressFile.string(), {}});
  // The address ends with a newline, so waiting for that, and not just for some text, keeps a
  // half-written address from being used.
  const bool printed =
      bus_->started() &&
      eventually([&] { return readText(addressFile).find('\n') != std::string::npos; },
                 limits::kProgramStart);
  if (!printed) {
    failure_ = "D-Bus cannot run here: dbus-daemon did not start a session bus";
    return;
  }
  const std::string text = readText(addressFile);
  busAddress_ = text.substr(0, text.find('\n'));
}

// Programs stop before the bus they talk to, and all of them before xvfb_ and dir_, which are
// destroyed after this body runs.
AccessibleDesktop::~AccessibleDesktop() {
  tray_.reset();
  windowManager_.reset();
  service_.reset();
  bus_.reset();
}

namespace {

// Polls the display until `ready` holds for it.
bool displayBecomes(const std::string& name, const std::function<bool(Display*)>& ready) {
  Display* x = XOpenDisplay(name.c_str());
  if (x == nullptr) return false;
  const bool done = eventually([&] { return ready(x); }, limits::kProgramStart);
  XCloseDisplay(x);
  return done;
}

}  // namespace

bool AccessibleDesktop::startWindowManager() {
  // The pointer stays set even when the start below fails, so a second call returns false instead
  // of trying again.
  if (!failure_.empty() || windowManager_) return false;
  windowManager_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"openbox", "--sm-disable"}, environment(dir_ / "wm"),
      ChildProcess::Output{{}, (dir_ / "wm.log").string()});
  // Up once it names itself on the root window, as window managers do.
  return windowManager_->started() && displayBecomes(display(), [](Display* x) {
           const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
           Atom type = 0;
           int format = 0;
           unsigned long items = 0, after = 0;
           unsigned char* data = nullptr;
           // Asking for an absent property is still a Success, with no items, so the item count
           // decides. One unit of data is enough to show that it exists.
           const bool found =
               XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, AnyPropertyType,
                                  &type, &format, &items, &after, &data) == Success &&
               items > 0;
           if (data != nullptr) XFree(data);
           return found;
         });
}

bool AccessibleDesktop::startTray() {
  if (!failure_.empty() || tray_) return false;
  char tint[16];
  // Padded to six digits: kTrayPanel gives "0xDCDAD5", eight characters and the terminator, which
  // fit in 16.
  std::snprintf(tint, sizeof tint, "0x%06X", kTrayPanel);
  tray_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"trayer", "--edge", "bottom", "--height", "24", "--tint", tint,
                               "--transparent", "true", "--alpha", "0"},
      environment(dir_ / "tray"), ChildProcess::Output{{}, (dir_ / "tray.log").string()});
  // Up once it owns the system-tray selection of screen 0.
  return tray_->started() && displayBecomes(display(), [](Display* x) {
           return XGetSelectionOwner(x, XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False)) != 0;
         });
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
  // The switch must read back as asked. Until the service answers, accessibilityEnabled() gives
  // none, which equals neither true nor false, so the polling goes on.
  return service_->started() &&
         eventually([&] { return accessibilityEnabled() == std::optional<bool>(enabled); },
                    limits::kProgramStart);
}

// With --print-reply dbus-send waits for the answer and exits with an error if the call is refused
// or nobody answers, so true means that the service took the new value.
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
  // The printed reply has a header and wraps the value in a variant, so the value is searched for,
  // not compared whole.
  if (reply->find("boolean true") != std::string::npos) return true;
  if (reply->find("boolean false") != std::string::npos) return false;
  return std::nullopt;
}

std::vector<std::string> AccessibleDesktop::environment(const std::filesystem::path& home) const {
  // Creates the folder although the method is const. A later call for the same home finds it there
  // and only sets its permissions again.
  std::filesystem::create_directories(home);
  // The folder also serves as XDG_RUNTIME_DIR, which must be open to its owner alone, whatever the
  // umask left.
  std::filesystem::permissions(home, std::filesystem::perms::owner_all);
  // This list becomes the program's whole environment: a variable of the test process that is not
  // named here does not reach it.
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
