/*
 * A press is handled in two steps: notePress drops the windows that cannot be judged and starts a
 * bus lookup, and a negative answer returns through the main queue to notOnBus, which writes the
 * log line. named_ is read in the first step and filled in the second without a lock, so both
 * belong on the main queue.
 */
#include "Vocalquill/App/accessibility_reach_log.hpp"

#include <unistd.h>

#include "Vocalquill/Platform/log.hpp"

namespace vqapp {

AccessibilityReachLog::AccessibilityReachLog(std::shared_ptr<Accessibility> accessibility,
                                             std::shared_ptr<ActiveWindow> activeWindow,
                                             std::shared_ptr<Queue> mainQueue)
    : accessibility_(std::move(accessibility)),
      activeWindow_(std::move(activeWindow)),
      mainQueue_(std::move(mainQueue)) {}

void AccessibilityReachLog::notePress() {
  // With the switch off nothing is on the bus, and the window already says so.
  if (!accessibility_ || !activeWindow_ || !accessibility_->isProcessTrusted()) return;
  const auto window = activeWindow_->current();
  if (!window || window->pid == 0 || window->pid == static_cast<std::uint32_t>(getpid())) return;
  const std::string application = window->className.empty() ? window->instance : window->className;
  // The class name comes first and the instance name stands in when it is empty; with neither
  // there is nothing to log.
  if (application.empty() || named_.count(application) > 0) return;
  accessibility_->findApplication(
      window->pid, [weak = weak_from_this(), mainQueue = mainQueue_, application](bool found) {
        if (found) return;
        mainQueue->async([weak, application] {
          if (auto self = weak.lock()) self->notOnBus(application);
        });
      });
}

void AccessibilityReachLog::notOnBus(const std::string& application) {
  // Two presses can both pass the check in notePress before the first lookup answers; insert
  // refuses the second name, so one line is logged.
  if (!named_.insert(application).second) return;
  Logger::session().info(
      "{} is not on the accessibility bus: select-and-polish cannot see its selections. An "
      "application opened before accessibility was turned on must be restarted to be seen",
      Public(application));
}

}  // namespace vqapp
