#include "Vocalquill/Views/tab_form.hpp"

#include <QApplication>
#include <QGroupBox>
#include <QMetaObject>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vqapp {

TabForm::TabForm(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  content_ = new QWidget;
  new QVBoxLayout(content_);
  scroll_->setWidget(content_);
  content_->setAutoFillBackground(false);  // the tab's own background behind the form
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_);
}

void TabForm::scheduleRender() {
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (pending_) renderNow();
      },
      Qt::QueuedConnection);
}

namespace {

// The controls of `content` that take the keyboard focus, in the order Tab visits them.
QList<QWidget*> focusOrder(QWidget* content) {
  QList<QWidget*> order;
  for (QWidget* w = content->nextInFocusChain(); w != content; w = w->nextInFocusChain()) {
    if (content->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible()) {
      order.push_back(w);
    }
  }
  return order;
}

}  // namespace

void TabForm::renderNow() {
  pending_ = false;
  const int scrolled = scroll_->verticalScrollBar()->value();
  qsizetype focused = -1;
  if (QWidget* focus = QApplication::focusWidget(); focus && content_->isAncestorOf(focus)) {
    focused = focusOrder(content_).indexOf(focus);
    // A focused control that is hidden hands the focus on to the next one, and the page scrolls
    // that one into view: the page holds the focus while its controls are replaced.
    content_->setFocus(Qt::OtherFocusReason);
  }
  auto* layout = static_cast<QVBoxLayout*>(content_->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  build(layout);
  layout->addStretch(1);
  // The new rows are shown and laid out on the next turn of the event loop; the position and
  // the focus are given back then, when the page is as tall as it will be.
  scroll_->verticalScrollBar()->setValue(scrolled);
  QMetaObject::invokeMethod(
      this,
      [self = QPointer<TabForm>(this), scrolled, focused] {
        if (!self) return;
        self->scroll_->verticalScrollBar()->setValue(scrolled);
        if (focused < 0 || !self->content_->hasFocus()) return;
        const auto order = focusOrder(self->content_);
        if (focused < order.size()) order[focused]->setFocus(Qt::OtherFocusReason);
      },
      Qt::QueuedConnection);
}

QVBoxLayout* addSection(QVBoxLayout* layout, const QString& title) {
  auto* box = new QGroupBox(title);
  auto* rows = new QVBoxLayout(box);
  layout->addWidget(box);
  return rows;
}

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace vqapp
