#pragma once

// The window that has the keyboard focus: which application it belongs to, as the window
// system names it, so that a paste or copy can use that application's keys.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vqapp {

struct FocusedWindow {
  // The application's top-level window (an X window id).
  std::uint64_t id = 0;
  // Its WM_CLASS: the instance name and the class name.
  std::string instance;
  std::string className;
  // The process that says it owns the window (_NET_WM_PID); 0 when it says nothing.
  std::uint32_t pid = 0;
  bool operator==(const FocusedWindow&) const = default;
};

class ActiveWindow {
 public:
  virtual ~ActiveWindow() = default;
  // The focused top-level window, or none (no display, nothing focused). Thread-safe.
  virtual std::optional<FocusedWindow> current() = 0;
};

}  // namespace vqapp
