/*
 * Decides what the badge shows, where and for how long, through a window made on first use and
 * then reused. Both show() and showError() go through present(), which replaces the earlier badge
 * and its timer; the timer or a click ends in dismiss().
 */
#include "Vocalquill/Views/polish_logo_panel.hpp"

#include "Vocalquill/Platform/log.hpp"

namespace vqapp {

PolishLogoPanel::PolishLogoPanel(std::shared_ptr<Queue> mainQueue, WindowFactory makeWindow)
    : mainQueue_(std::move(mainQueue)), makeWindow_(std::move(makeWindow)) {}

PolishLogoPanel::~PolishLogoPanel() {
  // The timer's callback holds a bare this, so it must not run after destruction.
  if (dismissTimer_) dismissTimer_->cancel();
}

BadgeWindow& PolishLogoPanel::makeBadgePanel() {
  if (!panel_) {
    panel_ = makeWindow_();
    panel_->onClick = [this] { handleClick(); };
  }
  return *panel_;
}

void PolishLogoPanel::present(const std::string& text, bool error, ScreenPoint at,
                              Duration visibleFor) {
  // A badge shown at 0 s and again at 2 s would otherwise be hidden by the first timer at 3 s, not
  // at 5 s.
  if (dismissTimer_) dismissTimer_->cancel();
  BadgeWindow& panel = makeBadgePanel();
  text_ = text;
  errorLook_ = error;
  panel.setText(text);
  panel.setErrorLook(error);
  // From 40 points left to 80 points right of the point, the top edge 16 points below it.
  origin_ = ScreenPoint{at.x - 40, at.y + 16};
  panel.setOrigin(origin_);
  panel.orderFrontRegardless();
  shown_ = true;
  dismissTimer_ = mainQueue_->asyncAfter(visibleFor, [this] { dismiss(); });
}

void PolishLogoPanel::show(ScreenPoint at) {
  present(kNormalText, false, at, kShowDuration);
  Logger::ui().debug("PolishLogoPanel shown");
}

void PolishLogoPanel::showError(const std::string& message, ScreenPoint at) {
  present("⚠ " + message, true, at, kErrorDuration);
  Logger::ui().debug("PolishLogoPanel error: {}", Public(message));
}

void PolishLogoPanel::dismiss() {
  if (dismissTimer_) dismissTimer_->cancel();
  dismissTimer_.reset();
  if (panel_) panel_->orderOut();
  shown_ = false;
  Logger::ui().debug("PolishLogoPanel dismissed");
}

void PolishLogoPanel::handleClick() {
  Logger::ui().debug("PolishLogoPanel tapped");
  // Dismissed before onTapped runs, so a badge shown by that callback is not hidden again here.
  dismiss();
  if (onTapped) onTapped();
}

}  // namespace vqapp
