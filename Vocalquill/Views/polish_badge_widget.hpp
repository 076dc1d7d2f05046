#pragma once

#include <QColor>
#include <QLabel>

#include "Vocalquill/Views/floating_panel_widget.hpp"
#include "Vocalquill/Views/polish_logo_panel.hpp"

namespace vqapp {

// The badge's window: a rounded dark (or red) panel with one white label; a click reports to
// the panel.
class PolishBadgeWidget final : public FloatingPanelWidget, public BadgeWindow {
 public:
  PolishBadgeWidget();

  void setText(const std::string& text) override;
  void setErrorLook(bool error) override;
  void setOrigin(ScreenPoint topLeft) override;
  void orderFrontRegardless() override;
  void orderOut() override;

  QLabel* label() const { return label_; }
  QColor background() const { return background_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QLabel* label_;
  QColor background_;
};

}  // namespace vqapp
