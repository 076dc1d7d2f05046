#pragma once

#include <QWidget>

namespace vqapp {

// A frameless, always-on-top window that never takes the keyboard focus and never activates
// the application: the user's application keeps the keyboard while it shows.
class FloatingPanelWidget : public QWidget {
 public:
  explicit FloatingPanelWidget(QWidget* parent = nullptr);
};

}  // namespace vqapp
