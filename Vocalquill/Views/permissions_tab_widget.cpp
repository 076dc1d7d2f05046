#include "Vocalquill/Views/permissions_tab_widget.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Vocalquill/Views/widget_style.hpp"

namespace vqapp {

namespace {

QWidget* statusRow(const QString& title, bool granted, std::string_view text,
                   std::string_view button, std::function<void()> action) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(title));
  layout->addStretch(1);
  auto* mark = new QLabel(granted ? QStringLiteral("✔") : QStringLiteral("✘"));
  setTextColor(mark, granted ? kGreen : kRed);
  layout->addWidget(mark);
  layout->addWidget(new QLabel(qs(text)));
  if (!granted) {
    auto* press = new QPushButton(qs(button));
    QObject::connect(press, &QPushButton::clicked, row, [action] { action(); });
    layout->addWidget(press);
  }
  return row;
}

}  // namespace

PermissionsTabWidget::PermissionsTabWidget(std::shared_ptr<PermissionsTab> tab, QWidget* parent)
    : TabForm(parent), tab_(std::move(tab)) {
  subscription_ = tab_->observe([this] { scheduleRender(); });
  if (auto* app = qobject_cast<QGuiApplication*>(QGuiApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      if (s == Qt::ApplicationActive) tab_->refresh();
    });
  }
  renderNow();
}

void PermissionsTabWidget::showEvent(QShowEvent* event) {
  TabForm::showEvent(event);
  tab_->refresh();
}

void PermissionsTabWidget::build(QVBoxLayout* layout) {
  auto tab = tab_;
  auto mic = tab->micStatus();
  auto sr = tab->srStatus();
  auto* system = addSection(layout, QString());
  system->addWidget(statusRow("Microphone", mic == AuthorizationStatus::authorized,
                              PermissionsTab::statusText(mic), PermissionsTab::buttonTitle(mic),
                              [tab] { tab->handleMicrophoneButton(); }));
  system->addWidget(statusRow("Speech Recognition", sr == AuthorizationStatus::authorized,
                              PermissionsTab::statusText(sr), PermissionsTab::buttonTitle(sr),
                              [tab] { tab->handleSpeechRecognitionButton(); }));
  auto* ax = addSection(layout, QString());
  ax->addWidget(statusRow("Accessibility", tab->axTrusted(),
                          PermissionsTab::accessibilityText(tab->axTrusted()), "Open Settings",
                          [tab] { tab->handleAccessibilityButton(); }));
  if (tab->showsAccessibilityHint()) {
    auto* hint = new QLabel(qs(tab->accessibilityHint()));
    hint->setWordWrap(true);
    setCaption(hint);
    setTextColor(hint, kSecondary);
    ax->addWidget(hint);
  }
}

}  // namespace vqapp
