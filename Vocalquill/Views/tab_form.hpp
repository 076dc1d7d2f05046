#pragma once

// A form that is rebuilt from its model after each change. The rebuild is posted to the event
// loop and coalesced, so a control is never destroyed inside its own signal. The rebuilt form
// stands where the old one stood: the same scroll position, the focus on the control in the
// same place.

#include <functional>

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace vqapp {

class TabForm : public QWidget {
 public:
  explicit TabForm(QWidget* parent = nullptr);

  // Asks for a rebuild on the next turn of the event loop.
  void scheduleRender();
  // Rebuilds at once.
  void renderNow();

 protected:
  // Adds the form's rows to `layout`, which is empty.
  virtual void build(QVBoxLayout* layout) = 0;

 private:
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  bool pending_ = false;
};

// A titled group whose rows go into the returned layout.
QVBoxLayout* addSection(QVBoxLayout* layout, const QString& title);
QString qs(std::string_view text);

}  // namespace vqapp
