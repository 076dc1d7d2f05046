/*
 * Holds one optional window that `set` replaces and `current` returns as a copy, both under a
 * mutex so they may run on different threads; nullopt means no focused window.
 */
#pragma once

#include <mutex>

#include "Vocalquill/Platform/active_window.hpp"

namespace vqapp::testing {

// The focused window a test sets.
class ScriptedActiveWindow final : public ActiveWindow {
 public:
  void set(std::optional<FocusedWindow> window) {
    std::lock_guard lock(mutex_);
    window_ = std::move(window);
  }
  std::optional<FocusedWindow> current() override {
    std::lock_guard lock(mutex_);
    return window_;
  }

 private:
  std::mutex mutex_;
  std::optional<FocusedWindow> window_;
};

}  // namespace vqapp::testing
