#pragma once

#include "Vocalquill/Views/screen_geometry.hpp"

namespace vqapp {

// The screens Qt knows (a QGuiApplication must exist).
class QtScreens final : public Screens {
 public:
  std::vector<ScreenRect> visibleFrames() override;
  std::optional<ScreenRect> mainVisibleFrame() override;
  ScreenPoint mouseLocation() override;
};

}  // namespace vqapp
