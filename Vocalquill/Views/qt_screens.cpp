/*
 * Answers the Screens questions from Qt, asking anew on each call, so a screen attached or removed
 * in between shows up in the next answer.
 */
#include "Vocalquill/Views/qt_screens.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace vqapp {

namespace {
ScreenRect toRect(const QRect& r) {
  return {double(r.x()), double(r.y()), double(r.width()), double(r.height())};
}
}  // namespace

std::vector<ScreenRect> QtScreens::visibleFrames() {
  std::vector<ScreenRect> frames;
  for (QScreen* screen : QGuiApplication::screens())
    frames.push_back(toRect(screen->availableGeometry()));
  return frames;
}

std::optional<ScreenRect> QtScreens::mainVisibleFrame() {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Qt has no primary screen while none is attached; visibleFrames() then returns an empty list.
  if (screen == nullptr) return std::nullopt;
  return toRect(screen->availableGeometry());
}

ScreenPoint QtScreens::mouseLocation() {
  const QPoint p = QCursor::pos();
  return {double(p.x()), double(p.y())};
}

}  // namespace vqapp
