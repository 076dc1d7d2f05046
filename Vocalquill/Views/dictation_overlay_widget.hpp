/*
 * Declares the Qt window that joins both sides of the overlay: it reads what to show from the
 * content and takes its orders from the panel through OverlayWindow.
 */
#pragma once

#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <QPropertyAnimation>

#include "Vocalquill/Views/dictation_overlay_panel.hpp"
#include "Vocalquill/Views/floating_panel_widget.hpp"

namespace vqapp {

// The capsule: indicator, status text and elapsed time over a translucent rounded background,
// draggable anywhere. Renders DictationOverlayContent and nothing else.
class DictationOverlayWidget final : public FloatingPanelWidget, public OverlayWindow {
 public:
  // Puts itself into the content's onChange, so one content serves one widget at a time, and the
  // content must outlive the widget.
  explicit DictationOverlayWidget(DictationOverlayContent& content);
  ~DictationOverlayWidget() override;

  void setAlpha(double alpha) override;
  void orderFrontRegardless() override;
  void fadeOut(Duration duration, std::function<void()> completion) override;
  void orderOut() override;
  void setOrigin(ScreenPoint origin) override;
  ScreenPoint origin() override;

  void render();

  QLabel* indicatorLabel() const { return indicator_; }
  QLabel* statusLabel() const { return status_; }
  QLabel* elapsedLabel() const { return elapsed_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  DictationOverlayContent& content_;
  QLabel* indicator_;
  QLabel* status_;
  QLabel* elapsed_;
  // The latest fade; null before the first and again once Qt has deleted the animation.
  QPointer<QPropertyAnimation> fade_;
  // Set only between a left press and the next release, which makes it the sign that a drag is on.
  std::optional<QPoint> dragOffset_;
};

}  // namespace vqapp
