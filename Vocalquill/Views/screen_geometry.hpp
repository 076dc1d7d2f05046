#pragma once

// Screen coordinates as the desktop gives them: origin at the top-left of the primary screen,
// y growing downwards, in device-independent pixels.

#include <optional>
#include <vector>

namespace vqapp {

struct ScreenPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool contains(ScreenPoint p) const {
    return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
  }
  bool operator==(const ScreenRect&) const = default;
};

class Screens {
 public:
  virtual ~Screens() = default;
  // The area of each attached screen that windows may use (without panels and docks).
  virtual std::vector<ScreenRect> visibleFrames() = 0;
  virtual std::optional<ScreenRect> mainVisibleFrame() = 0;
  virtual ScreenPoint mouseLocation() = 0;
};

}  // namespace vqapp
