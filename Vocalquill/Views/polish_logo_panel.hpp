#pragma once

// The polish badge: a small dark panel reading "✦ Polish" near the mouse when text is selected,
// red with an error text (as wide as the text needs) when select-and-polish failed or its text
// was not pasted; it hides itself after 3 s (2.5 s for an error) and reports clicks. The logic lives here without any toolkit; the window is a thin
// widget behind BadgeWindow. Main queue only.

#include <functional>
#include <memory>
#include <string>

#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Views/screen_geometry.hpp"

namespace vqapp {

class BadgeWindow {
 public:
  virtual ~BadgeWindow() = default;
  virtual void setText(const std::string& text) = 0;
  virtual void setErrorLook(bool error) = 0;
  virtual void setOrigin(ScreenPoint topLeft) = 0;
  // Shows the badge in front without activating the application or taking the keyboard.
  virtual void orderFrontRegardless() = 0;
  virtual void orderOut() = 0;
  // Set by the panel: the window calls it on a click.
  std::function<void()> onClick;
};

class PolishLogoPanel {
 public:
  using WindowFactory = std::function<std::unique_ptr<BadgeWindow>()>;

  PolishLogoPanel(std::shared_ptr<Queue> mainQueue, WindowFactory makeWindow);
  ~PolishLogoPanel();

  void show(ScreenPoint at);
  void showError(const std::string& message, ScreenPoint at);
  void dismiss();
  void handleClick();

  std::function<void()> onTapped;

  static constexpr const char* kNormalText = "✦ Polish";
  static constexpr Duration kShowDuration = std::chrono::milliseconds(3000);
  static constexpr Duration kErrorDuration = std::chrono::milliseconds(2500);
  static constexpr double kWidth = 120;
  static constexpr double kHeight = 32;

  // What the badge shows, for inspection.
  bool isShown() const { return shown_; }
  const std::string& text() const { return text_; }
  bool errorLook() const { return errorLook_; }
  ScreenPoint origin() const { return origin_; }

 private:
  BadgeWindow& makeBadgePanel();
  void present(const std::string& text, bool error, ScreenPoint at, Duration visibleFor);

  std::shared_ptr<Queue> mainQueue_;
  WindowFactory makeWindow_;
  std::unique_ptr<BadgeWindow> panel_;
  std::shared_ptr<WorkItem> dismissTimer_;
  bool shown_ = false;
  std::string text_;
  bool errorLook_ = false;
  ScreenPoint origin_;
};

}  // namespace vqapp
