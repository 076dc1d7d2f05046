#include "Vocalquill/Views/tab_form.hpp"

#include <QGroupBox>
#include <QMetaObject>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vqapp {

TabForm::TabForm(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  content_ = new QWidget;
  new QVBoxLayout(content_);
  scroll->setWidget(content_);
  content_->setAutoFillBackground(false);  // the tab's own background behind the form
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);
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

void TabForm::renderNow() {
  pending_ = false;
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
