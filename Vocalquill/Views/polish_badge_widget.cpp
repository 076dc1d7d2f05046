/*
 * Paints the badge as a rounded panel under a white label, dark or red as setErrorLook() chose.
 * The text decides the width while the height stays fixed, and a left click is passed on through
 * onClick.
 */
#include "Vocalquill/Views/polish_badge_widget.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace vqapp {

namespace {
const QColor& normalBackground() {
  static const QColor color = QColor::fromRgbF(0.12f, 0.12f, 0.12f, 0.93f);
  return color;
}
const QColor& errorBackground() {
  static const QColor color = QColor::fromRgbF(0.55f, 0.08f, 0.08f, 0.95f);
  return color;
}
}  // namespace

PolishBadgeWidget::PolishBadgeWidget() : label_(new QLabel(this)), background_(normalBackground()) {
  setFixedSize(int(PolishLogoPanel::kWidth), int(PolishLogoPanel::kHeight));
  label_->setGeometry(10, 7, 100, 18);
  QFont font = label_->font();
  font.setPixelSize(12);
  font.setWeight(QFont::Medium);
  label_->setFont(font);
  label_->setStyleSheet("color: white;");
  // Mouse events over the text go to the badge, where mouseReleaseEvent() decides what counts as a
  // click.
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PolishBadgeWidget::setText(const std::string& text) {
  label_->setText(QString::fromStdString(text));
  // Some errors say more than the badge's own words: the badge grows to show them whole.
  const int width = std::max(int(PolishLogoPanel::kWidth), label_->sizeHint().width() + 20);
  // The 20 is a margin of 10 on each side: a text 150 wide gives a badge of 170, while one of 80
  // stays at the minimum of 120 with a label of 100.
  setFixedSize(width, int(PolishLogoPanel::kHeight));
  label_->setGeometry(10, 7, width - 20, 18);
}

void PolishBadgeWidget::setErrorLook(bool error) {
  background_ = error ? errorBackground() : normalBackground();
  update();
}

void PolishBadgeWidget::setOrigin(ScreenPoint topLeft) { move(int(topLeft.x), int(topLeft.y)); }

void PolishBadgeWidget::orderFrontRegardless() {
  show();
  raise();
}

void PolishBadgeWidget::orderOut() { hide(); }

void PolishBadgeWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(rect(), 10, 10);
  painter.fillPath(path, background_);
}

void PolishBadgeWidget::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the badge cancels the click, and onClick is tested because calling an empty
  // std::function throws.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
    onClick();
}

}  // namespace vqapp
