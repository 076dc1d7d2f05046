#include "Vocalquill/Views/floating_panel_widget.hpp"

namespace vqapp {

// A tool-tip window is one the window manager never manages (override-redirect on X11): it is
// never activated, never given the keyboard, and stays above normal windows when raised. The
// widgets move themselves when dragged.
FloatingPanelWidget::FloatingPanelWidget(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_X11DoNotAcceptFocus);
  setFocusPolicy(Qt::NoFocus);
}

}  // namespace vqapp
