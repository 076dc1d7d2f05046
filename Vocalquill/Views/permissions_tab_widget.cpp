/*
 * Draws the rows of a PermissionsTab in two sections, microphone with speech recognition and then
 * accessibility. Showing the widget or activating the application refreshes the tab, whose
 * notification comes back here and schedules a render. build() reads the rows at that moment, and
 * button presses go to the tab's handlers.
 */
#include "Vocalquill/Views/permissions_tab_widget.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Vocalquill/Views/text_labels.hpp"
#include "Vocalquill/Views/widget_style.hpp"

namespace vqapp {

namespace {

QWidget* statusRow(const QString& title, const PermissionsTab::Row& data,
                   std::function<void()> action) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(title));
  if (data.mark != PermissionsTab::Row::Mark::none) {
    const bool granted = data.mark == PermissionsTab::Row::Mark::granted;
    auto* mark = new QLabel(granted ? QStringLiteral("✔") : QStringLiteral("✘"));
    setTextColor(mark, granted ? kGreen : kRed);
    layout->addWidget(mark);
  }
  // A longer status wraps in the room the title leaves, aligned with the short ones.
  auto* text = new WrappingLabel(QString::fromStdString(data.text));
  text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  if (data.mark == PermissionsTab::Row::Mark::none) setTextColor(text, kSecondary);
  layout->addWidget(text, 1);
  if (!data.button.empty()) {
    auto* press = new QPushButton(QString::fromStdString(data.button));
    // The row is the connection's context object, so the connection ends when the row is
    // destroyed; the lambda keeps its own copy of the action.
    QObject::connect(press, &QPushButton::clicked, row, [action] { action(); });
    layout->addWidget(press);
  }
  return row;
}

// The row, then its hint under it when it has one.
void addRow(QVBoxLayout* section, const QString& title, const PermissionsTab::Row& data,
            std::function<void()> action) {
  section->addWidget(statusRow(title, data, std::move(action)));
  if (data.hint.empty()) return;
  auto* hint = new WrappingLabel(QString::fromStdString(data.hint));
  setCaption(hint);
  setTextColor(hint, kSecondary);
  section->addWidget(hint);
}

}  // namespace

PermissionsTabWidget::PermissionsTabWidget(std::shared_ptr<PermissionsTab> tab, QWidget* parent)
    : TabForm(parent), tab_(std::move(tab)) {
  // Scheduled and not drawn in place, since a notification can arrive while a button is still
  // handling its click: the accessibility handler refreshes before it returns.
  subscription_ = tab_->observe([this] { scheduleRender(); });
  // instance() returns a QCoreApplication pointer; the cast gives null when no GUI application
  // exists, and then there is no activation signal to follow.
  if (auto* app = qobject_cast<QGuiApplication*>(QGuiApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      if (s == Qt::ApplicationActive) tab_->refresh();
    });
  }
  // Draws the snapshot as it stands; showEvent() takes a fresh one.
  renderNow();
}

void PermissionsTabWidget::showEvent(QShowEvent* event) {
  TabForm::showEvent(event);
  tab_->refresh();
}

void PermissionsTabWidget::build(QVBoxLayout* layout) {
  // The actions capture this shared pointer, so they hold the tab itself and do not depend on the
  // widget.
  auto tab = tab_;
  auto* system = addSection(layout, QString());
  addRow(system, "Microphone", tab->microphoneRow(), [tab] { tab->handleMicrophoneButton(); });
  addRow(system, "Speech Recognition", tab->speechRecognitionRow(),
         [tab] { tab->handleSpeechRecognitionButton(); });
  auto* ax = addSection(layout, QString());
  addRow(ax, "Accessibility", tab->accessibilityRow(), [tab] { tab->handleAccessibilityButton(); });
}

}  // namespace vqapp
