#pragma once

// A desktop of one test's own: an Xvfb display, a private D-Bus session bus and, when asked, the
// desktop's accessibility service on it (at-spi2-core's bus launcher, which runs the
// accessibility bus and its registry, with its settings kept in memory), a window manager
// (openbox) and a system tray (trayer, on a light panel). The session bus activates nothing, so
// until startAccessibilityService() there is no accessibility service at all. Every process of
// it is stopped when the object goes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb_server.hpp"

namespace vq::test {

class AccessibleDesktop {
 public:
  AccessibleDesktop();
  ~AccessibleDesktop();
  AccessibleDesktop(const AccessibleDesktop&) = delete;
  AccessibleDesktop& operator=(const AccessibleDesktop&) = delete;

  // Empty when the display and the bus run; else why not (the only reason to skip a test).
  const std::string& failure() const { return failure_; }

  // Starts the accessibility service with its switch on or off; true once it answers.
  bool startAccessibilityService(bool enabled);
  // Turns the switch as a screen reader or the desktop's settings would.
  bool setAccessibilityEnabled(bool enabled);
  // The switch as the service reports it; none while there is no service.
  std::optional<bool> accessibilityEnabled() const;

  // A window manager, once it manages the screen; true when it does.
  bool startWindowManager();
  // A system tray at the bottom edge, on a light panel of kTrayPanel; true once it hosts icons.
  bool startTray();
  static constexpr unsigned kTrayPanel = 0xDCDAD5;

  // The environment of a program on this desktop: display, session bus, a home and XDG folders
  // of its own under `home`, and PATH. The sanitizers' options of this process are left out: the
  // strict string checks of the test run trip over the X keyboard library's own reads.
  std::vector<std::string> environment(const std::filesystem::path& home) const;
  const std::string& display() const { return xvfb_.display(); }
  const std::string& busAddress() const { return busAddress_; }

 private:
  XvfbServer xvfb_;
  TempDir dir_;
  std::string failure_;
  std::string busAddress_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> service_;
  std::unique_ptr<ChildProcess> windowManager_;
  std::unique_ptr<ChildProcess> tray_;
};

}  // namespace vq::test
