#include "Vocalquill/Services/hotkey_service.hpp"

#include "Vocalquill/Platform/log.hpp"

namespace vqapp {

HotkeyService::HotkeyService(std::shared_ptr<EventTap> eventTap,
                             std::shared_ptr<Accessibility> accessibility,
                             std::shared_ptr<Queue> mainQueue)
    : eventTap_(std::move(eventTap)),
      accessibility_(std::move(accessibility)),
      mainQueue_(std::move(mainQueue)) {}

HotkeyService::~HotkeyService() {
  stop();
  onTriggerEvent = nullptr;
  onSelectAndPolish = nullptr;
}

bool HotkeyService::start() {
  const auto& log = Logger::hotkey();
  // The desktop's accessibility switch belongs to the user: only the Permissions tab's button
  // turns it on. The key is heard without it; select-and-polish waits for it.
  if (accessibility_ && !accessibility_->isProcessTrusted()) {
    log.info(
        "Accessibility not enabled: select-and-polish waits until it is turned on "
        "(Settings → Permissions)");
  }
  // The tap outlives no service: stop and the destructor remove it first.
  const bool created =
      eventTap_ && eventTap_->start([this](const ModifierEvent& e) { handleFlagsChanged(e); });
  if (!created) {
    failure_ = (eventTap_ ? eventTap_->failure() : std::nullopt)
                   .value_or(EventTapFailure{"the key listener could not be started",
                                             "Start Vocalquill from an X11 desktop session"});
    log.error("Failed to start the key listener: {}", Public(failure_->reason));
    return false;
  }
  failure_.reset();
  tapInstalled_ = true;
  log.info("Event tap active");
  return true;
}

void HotkeyService::stop() {
  if (!tapInstalled_) return;
  tapInstalled_ = false;
  eventTap_->stop();
}

void HotkeyService::handleFlagsChanged(const ModifierEvent& event) {
  // Every modifier change of the session passes here: anything but the right key is ignored
  // before it is looked at further, and never logged.
  if (event.keyCode != kRightCommandKeyCode) return;
  if ((event.flags & kCommandFlagMask) != 0) {
    if (!isHolding_) keyDown();
  } else if (isHolding_) {
    keyUp();
  }
}

void HotkeyService::keyDown() {
  if (polishLogoVisible) {
    if (isToggleRecording_) return toggleStop();
    if (!pushToTalkActive_) {
      Logger::hotkey().debug("→ selectAndPolish");
      if (onSelectAndPolish) onSelectAndPolish();
      return;
    }
  } else if (isToggleRecording_) {
    return toggleStop();
  }
  const auto now = mainQueue_->now();
  if (waitingForDoubleTap_ && now - lastKeyUpTime_ < doubleTapWindow) return toggleStart();

  waitingForDoubleTap_ = false;
  isHolding_ = true;
  pushToTalkActive_ = false;
  std::weak_ptr<HotkeyService> weak = weak_from_this();
  holdStartWork_ = std::make_shared<WorkItem>([weak] {
    if (auto self = weak.lock()) self->holdTimerFired();
  });
  mainQueue_->asyncAfter(holdThreshold, holdStartWork_);
}

void HotkeyService::toggleStart() {
  waitingForDoubleTap_ = false;
  isToggleRecording_ = true;
  isHolding_ = true;
  if (holdStartWork_) {
    holdStartWork_->cancel();
    holdStartWork_.reset();
  }
  Logger::hotkey().debug("→ toggleStart");
  emit(TriggerEvent::toggleStart);
}

void HotkeyService::toggleStop() {
  isToggleRecording_ = false;
  justStoppedToggle_ = true;
  isHolding_ = true;
  Logger::hotkey().debug("→ toggleStop");
  emit(TriggerEvent::toggleStop);
}

void HotkeyService::holdTimerFired() {
  if (!isHolding_) return;
  holdStartWork_.reset();
  pushToTalkActive_ = true;
  Logger::hotkey().debug("→ holdStart (timer fired while held)");
  emit(TriggerEvent::holdStart);
}

void HotkeyService::keyUp() {
  isHolding_ = false;
  if (isToggleRecording_) return;
  if (justStoppedToggle_) {
    justStoppedToggle_ = false;
    return;
  }
  if (pushToTalkActive_) {
    pushToTalkActive_ = false;
    Logger::hotkey().debug("→ holdRelease");
    emit(TriggerEvent::holdRelease);
    return;
  }
  lastKeyUpTime_ = mainQueue_->now();
  waitingForDoubleTap_ = true;
  Logger::hotkey().debug("short tap, waiting for double-tap");
}

void HotkeyService::startRefused() {
  // Neither a hold nor a toggle recording runs: the next press starts afresh. While the press
  // that asked is still down, its release ends nothing.
  pushToTalkActive_ = false;
  isToggleRecording_ = false;
  waitingForDoubleTap_ = false;
  if (isHolding_) justStoppedToggle_ = true;
}

void HotkeyService::emit(TriggerEvent event) {
  if (onTriggerEvent) onTriggerEvent(event);
}

}  // namespace vqapp
