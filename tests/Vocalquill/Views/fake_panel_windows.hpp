/*
 * Replaces the screens and the panel windows with objects that record each request in public
 * fields, for tests to read or preset. Nothing is drawn and no time passes: a test plays the
 * window system or the user through finishFade, dragTo and click.
 */
#pragma once

#include "Vocalquill/Views/dictation_overlay_panel.hpp"
#include "Vocalquill/Views/polish_logo_panel.hpp"

namespace vqapp::testing {

class FakeScreens final : public Screens {
 public:
  std::vector<ScreenRect> frames{{0, 25, 1920, 1055}};
  std::optional<ScreenRect> main = ScreenRect{0, 25, 1920, 1055};
  ScreenPoint mouse{500, 400};
  std::vector<ScreenRect> visibleFrames() override { return frames; }
  std::optional<ScreenRect> mainVisibleFrame() override { return main; }
  ScreenPoint mouseLocation() override { return mouse; }
};

class FakeOverlayWindow final : public OverlayWindow {
 public:
  void setAlpha(double a) override { alpha = a; }
  void orderFrontRegardless() override { visible = true; }
  // The duration is ignored and alpha drops at once, but the completion waits for finishFade. A
  // second fade before that replaces the waiting completion, which then never runs.
  void fadeOut(Duration, std::function<void()> completion) override {
    ++fades;
    alpha = 0;
    pendingFade = std::move(completion);
  }
  void orderOut() override { visible = false; }
  void setOrigin(ScreenPoint o) override { position = o; }
  ScreenPoint origin() override { return position; }
  void finishFade() {
    // The field is emptied before the call, so the completion may start another fade, and a
    // repeated finishFade does nothing.
    if (auto done = std::exchange(pendingFade, nullptr)) done();
  }
  // The user drags the window.
  void dragTo(ScreenPoint o) {
    // The position changes first, so a handler that asks for origin gets the new place.
    position = o;
    if (onMoved) onMoved();
  }

  double alpha = 0;
  bool visible = false;
  int fades = 0;
  ScreenPoint position;
  std::function<void()> pendingFade;
};

class FakeBadgeWindow final : public BadgeWindow {
 public:
  void setText(const std::string& t) override { text = t; }
  void setErrorLook(bool e) override { error = e; }
  void setOrigin(ScreenPoint o) override { position = o; }
  void orderFrontRegardless() override { visible = true; }
  void orderOut() override { visible = false; }
  void click() {
    if (onClick) onClick();
  }
  std::string text;
  bool error = false;
  bool visible = false;
  ScreenPoint position;
};

}  // namespace vqapp::testing
