#pragma once

// The right Command key (right Super) as the dictation trigger: a 0.3-second hold is
// push-to-talk, a second press soon after a short tap starts toggle recording and the next press
// stops it; while the polish badge shows, a press asks for select-and-polish instead.
// Main thread only; must be owned by a shared_ptr (the hold timer holds it weakly).

#include <functional>
#include <memory>
#include <optional>

#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/accessibility.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/event_tap.hpp"

namespace vqapp {

class HotkeyService : public std::enable_shared_from_this<HotkeyService> {
 public:
  // `mainQueue` runs the hold timer and its clock times the taps.
  HotkeyService(std::shared_ptr<EventTap> eventTap, std::shared_ptr<Accessibility> accessibility,
                std::shared_ptr<Queue> mainQueue);
  ~HotkeyService();
  HotkeyService(const HotkeyService&) = delete;
  HotkeyService& operator=(const HotkeyService&) = delete;

  // Installs the tap; true when it was created.
  bool start();
  // Why the tap is not running after the last start; none once a start succeeded.
  const std::optional<EventTapFailure>& failure() const { return failure_; }
  void stop();
  // The start just emitted was refused (nothing can be recorded): the service goes back to
  // idle instead of taking the next press as the stop of a recording that never ran.
  void startRefused();

  std::function<void(TriggerEvent)> onTriggerEvent;
  std::function<void()> onSelectAndPolish;
  bool polishLogoVisible = false;

  static constexpr Duration holdThreshold = std::chrono::milliseconds(300);
  static constexpr Duration doubleTapWindow = std::chrono::milliseconds(300);

  // For inspection.
  bool isHolding() const { return isHolding_; }
  bool isToggleRecording() const { return isToggleRecording_; }
  bool waitingForDoubleTap() const { return waitingForDoubleTap_; }

 private:
  void handleFlagsChanged(const ModifierEvent& event);
  void keyDown();
  void keyUp();
  void holdTimerFired();
  void toggleStart();
  void toggleStop();
  void emit(TriggerEvent event);

  std::shared_ptr<EventTap> eventTap_;
  std::shared_ptr<Accessibility> accessibility_;
  std::shared_ptr<Queue> mainQueue_;
  bool tapInstalled_ = false;
  std::optional<EventTapFailure> failure_;
  bool isHolding_ = false;
  bool pushToTalkActive_ = false;
  bool waitingForDoubleTap_ = false;
  bool isToggleRecording_ = false;
  bool justStoppedToggle_ = false;
  Clock::time_point lastKeyUpTime_{};
  std::shared_ptr<WorkItem> holdStartWork_;
};

}  // namespace vqapp
