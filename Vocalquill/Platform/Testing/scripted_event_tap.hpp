#pragma once

#include "Vocalquill/Platform/event_tap.hpp"

namespace vqapp::testing {

// A tap whose events come from the test.
class ScriptedEventTap final : public EventTap {
 public:
  bool canStart = true;
  int starts = 0;
  int stops = 0;

  bool start(Handler handler) override {
    ++starts;
    if (!canStart) return false;
    handler_ = std::move(handler);
    return true;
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
};

}  // namespace vqapp::testing
