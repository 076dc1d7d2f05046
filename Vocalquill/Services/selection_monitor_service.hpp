#pragma once

// Polls the focused element's selected text five times a second and reports when a selection
// of more than one character appears and when it is gone; a selection in a terminal counts as
// none. Main queue only; must be owned by a
// shared_ptr (the timer holds it weakly).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vocalquill/Platform/accessibility.hpp"
#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp {

class SelectionMonitorService : public std::enable_shared_from_this<SelectionMonitorService> {
 public:
  SelectionMonitorService(std::shared_ptr<Accessibility> accessibility,
                          std::shared_ptr<Queue> mainQueue);
  ~SelectionMonitorService();

  void start();
  void stop();
  void tick();

  std::function<void(const std::string&)> onSelectionAppeared;
  std::function<void()> onSelectionCleared;
  // Reads the current selection; set at construction to the focused element's selected text.
  std::function<std::optional<std::string>()> axSelectedText;
  // Whether the focused window is a terminal, whose selection counts as none: polishing it in
  // place would mean copying with a key that interrupts the program running there. Optional.
  std::function<bool()> focusIsTerminal;

  bool isPolling() const { return timer_ != nullptr; }

  static constexpr Duration kPollInterval = std::chrono::milliseconds(200);

 private:
  std::shared_ptr<Accessibility> accessibility_;
  std::shared_ptr<Queue> mainQueue_;
  std::shared_ptr<WorkItem> timer_;
  bool lastWasSelected_ = false;
  bool lastWasInTerminal_ = false;
};

}  // namespace vqapp
