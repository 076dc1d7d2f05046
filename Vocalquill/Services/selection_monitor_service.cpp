/*
 * Turns repeated reads of the selection into two events. Each timer tick reads the text, reduces
 * it to selected or not, and compares that with the previous tick, so a callback runs only when
 * the state flips. stop() forgets the previous state, so a selection still present after a restart
 * is reported as new.
 */
#include "Vocalquill/Services/selection_monitor_service.hpp"

#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Text/text_metrics.hpp"

namespace vqapp {

SelectionMonitorService::SelectionMonitorService(std::shared_ptr<Accessibility> accessibility,
                                                 std::shared_ptr<Queue> mainQueue)
    : accessibility_(std::move(accessibility)), mainQueue_(std::move(mainQueue)) {
  axSelectedText = [ax = accessibility_]() -> std::optional<std::string> {
    return ax ? ax->focusedSelectedText() : std::nullopt;
  };
}

SelectionMonitorService::~SelectionMonitorService() {
  if (timer_) timer_->cancel();
}

void SelectionMonitorService::start() {
  if (!accessibility_ || !accessibility_->isProcessTrusted()) {
    Logger::session().debug("SelectionMonitor: AX not trusted, skipping");
    return;
  }
  std::weak_ptr<SelectionMonitorService> weak = weak_from_this();
  timer_ = mainQueue_->scheduleRepeating(kPollInterval, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
}

// Does not call onSelectionCleared, even if a selection had been announced.
void SelectionMonitorService::stop() {
  if (timer_) timer_->cancel();
  timer_.reset();
  lastWasSelected_ = false;
  lastWasInTerminal_ = false;
}

void SelectionMonitorService::tick() {
  const std::string text = (axSelectedText ? axSelectedText() : std::nullopt).value_or("");
  bool selected = graphemeCount(text) > 1;
  const bool inTerminal = selected && focusIsTerminal && focusIsTerminal();
  if (inTerminal && !lastWasInTerminal_) {
    Logger::session().debug("SelectionMonitor: a selection in a terminal is not offered");
  }
  lastWasInTerminal_ = inTerminal;
  // A selection that moves into a terminal takes the cleared path below if it had been announced.
  if (inTerminal) selected = false;
  if (selected) {
    // Extending "ab" to "abc" stays selected, so the longer text is not reported.
    if (!lastWasSelected_) {
      lastWasSelected_ = true;
      if (onSelectionAppeared) onSelectionAppeared(text);
    }
  } else if (lastWasSelected_) {
    lastWasSelected_ = false;
    if (onSelectionCleared) onSelectionCleared();
  }
}

}  // namespace vqapp
