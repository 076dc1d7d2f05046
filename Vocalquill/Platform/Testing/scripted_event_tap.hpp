/*
 * Keeps the handler given to a successful start and calls it directly from `send`, on the test's
 * own thread, until `stop` drops it. With no handler held, `send` does nothing.
 */
#pragma once

#include "Vocalquill/Platform/event_tap.hpp"

namespace vqapp::testing {

// A tap whose events come from the test.
class ScriptedEventTap final : public EventTap {
 public:
  bool canStart = true;
  // What a start that cannot start reports.
  std::optional<EventTapFailure> whyNot =
      EventTapFailure{"this is a Wayland session", "Log out and choose an X11 session"};
  int starts = 0;
  int stops = 0;

  bool start(Handler handler) override {
    ++starts;
    failed_ = !canStart;
    if (!canStart) return false;
    handler_ = std::move(handler);
    return true;
  }
  // Reports `whyNot` only if the latest start was refused; a later successful start clears it, a
  // stop does not.
  std::optional<EventTapFailure> failure() const override {
    return failed_ ? whyNot : std::nullopt;
  }
  void stop() override {
    ++stops;
    handler_ = nullptr;
  }
  bool active() const { return static_cast<bool>(handler_); }
  void send(std::uint16_t keyCode, std::uint64_t flags) {
    if (handler_) handler_(ModifierEvent{keyCode, flags});
  }

 private:
  Handler handler_;
  bool failed_ = false;
};

}  // namespace vqapp::testing
