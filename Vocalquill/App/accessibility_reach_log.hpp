#pragma once

// Where select-and-polish cannot see: an application that is not on the desktop's accessibility
// bus never shows the badge, however its text is selected. Applications join the bus when they
// start, so one opened before the desktop's accessibility switch was turned on stays out of it
// until it is restarted (some never join). Nothing on screen can say so at the moment it
// matters, so at a press of the key the log names the focused application, once per application.
// Main queue; must be owned by a shared_ptr (the lookup's answer holds it weakly).

#include <memory>
#include <set>
#include <string>

#include "Vocalquill/Platform/accessibility.hpp"
#include "Vocalquill/Platform/active_window.hpp"
#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp {

class AccessibilityReachLog : public std::enable_shared_from_this<AccessibilityReachLog> {
 public:
  AccessibilityReachLog(std::shared_ptr<Accessibility> accessibility,
                        std::shared_ptr<ActiveWindow> activeWindow,
                        std::shared_ptr<Queue> mainQueue);

  // A press of the key: while accessibility is on, the focused application is looked for on the
  // bus (off the main thread), and named in the log when it is not there.
  void notePress();

 private:
  void notOnBus(const std::string& application);

  std::shared_ptr<Accessibility> accessibility_;
  std::shared_ptr<ActiveWindow> activeWindow_;
  std::shared_ptr<Queue> mainQueue_;
  // The applications named so far, by window class.
  std::set<std::string> named_;
};

}  // namespace vqapp
