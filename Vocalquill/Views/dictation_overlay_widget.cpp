/*
 * Draws the capsule with Qt and carries out what the panel asks of its window. Content changes
 * arrive through onChange and lead to render(), which sets the labels afresh from the content.
 * Opacity has two writers, setAlpha() and the fade animation, so each stops a running fade before
 * it takes over. Dragging moves the window directly, and the release reports the move through
 * onMoved.
 */
#include "Vocalquill/Views/dictation_overlay_widget.hpp"

#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vqapp {

DictationOverlayWidget::DictationOverlayWidget(DictationOverlayContent& content)
    : content_(content),
      indicator_(new QLabel(this)),
      status_(new QLabel(this)),
      elapsed_(new QLabel(this)) {
  // The panel centres the window by the same kWidth, so the size must stay fixed to it.
  setFixedSize(int(DictationOverlayPanel::kWidth), int(DictationOverlayPanel::kHeight));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  // The stretches at both ends keep the labels centred when the time is hidden or the text changes
  // length.
  row->addStretch();
  row->addWidget(indicator_);
  row->addWidget(status_);
  row->addWidget(elapsed_);
  row->addStretch();

  QFont statusFont = status_->font();
  statusFont.setPixelSize(13);
  statusFont.setWeight(QFont::Medium);
  status_->setFont(statusFont);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(12);
  elapsed_->setFont(mono);
  elapsed_->setStyleSheet("color: rgba(255, 255, 255, 150);");
  status_->setStyleSheet("color: white;");

  content_.onChange = [this] { render(); };
  render();
}

// The content outlives the widget, and its callback holds a bare `this`.
DictationOverlayWidget::~DictationOverlayWidget() { content_.onChange = nullptr; }

void DictationOverlayWidget::render() {
  switch (content_.indicator()) {
    case DictationOverlayContent::Indicator::checkmark:
      indicator_->setText("✔");
      indicator_->setStyleSheet("color: #34c759; font-size: 12px;");
      indicator_->setFixedSize(QSize(14, 14));
      break;
    case DictationOverlayContent::Indicator::recordingDot:
      indicator_->setText(QString());
      // A radius of 4 on a square of 8 makes the empty label a round dot.
      indicator_->setStyleSheet("background: #ff3b30; border-radius: 4px;");
      indicator_->setFixedSize(QSize(8, 8));
      break;
    case DictationOverlayContent::Indicator::progress:
      indicator_->setText("◌");
      indicator_->setStyleSheet("color: white; font-size: 12px;");
      indicator_->setFixedSize(QSize(14, 14));
      break;
    case DictationOverlayContent::Indicator::notPasted:
    case DictationOverlayContent::Indicator::refused:
      indicator_->setText("✕");
      indicator_->setStyleSheet("color: rgba(255, 255, 255, 150); font-size: 12px;");
      indicator_->setFixedSize(QSize(14, 14));
      break;
    case DictationOverlayContent::Indicator::none:
      indicator_->setText(QString());
      indicator_->setStyleSheet(QString());
      indicator_->setFixedSize(QSize(0, 0));
      break;
  }
  status_->setText(QString::fromStdString(content_.statusText()));
  elapsed_->setVisible(content_.showsElapsed());
  elapsed_->setText(QString::fromStdString(content_.elapsedText()));
  update();
}

void DictationOverlayWidget::setAlpha(double alpha) {
  // A fade left running would overwrite this opacity at its next step. Stopped before its end, it
  // does not emit finished, so its completion is not called.
  if (fade_) fade_->stop();
  setWindowOpacity(alpha);
}

void DictationOverlayWidget::orderFrontRegardless() {
  show();
  raise();
}

void DictationOverlayWidget::fadeOut(Duration duration, std::function<void()> completion) {
  if (fade_) fade_->stop();
  auto* animation = new QPropertyAnimation(this, "windowOpacity", this);
  animation->setDuration(
      int(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
  // Starts from the present opacity, so a fade that replaces another goes on without a jump.
  animation->setStartValue(windowOpacity());
  animation->setEndValue(0.0);
  QObject::connect(animation, &QPropertyAnimation::finished, this,
                   [completion = std::move(completion)] {
                     if (completion) completion();
                   });
  fade_ = animation;
  // The animation deletes itself once stopped, and fade_, a QPointer, then turns null by itself.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void DictationOverlayWidget::orderOut() { hide(); }

// Qt places windows on whole pixels, so fractions are cut off: 870.5 becomes 870.
void DictationOverlayWidget::setOrigin(ScreenPoint origin) { move(int(origin.x), int(origin.y)); }

ScreenPoint DictationOverlayWidget::origin() { return {double(pos().x()), double(pos().y())}; }

void DictationOverlayWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(rect(), 10, 10);
  painter.fillPath(path, QColor(30, 30, 30, 200));
}

void DictationOverlayWidget::mousePressEvent(QMouseEvent* event) {
  // The distance from the window's corner to the pointer: pointer at (500, 300) and window at
  // (440, 290) give (60, 10). When the pointer reaches (520, 310), the window moves to (460, 300).
  if (event->button() == Qt::LeftButton) dragOffset_ = event->globalPosition().toPoint() - pos();
}

void DictationOverlayWidget::mouseMoveEvent(QMouseEvent* event) {
  if (dragOffset_) move(event->globalPosition().toPoint() - *dragOffset_);
}

void DictationOverlayWidget::mouseReleaseEvent(QMouseEvent*) {
  // Without a left press before it there was no drag to end. A plain click does count as one and
  // reports an unchanged position.
  if (!dragOffset_) return;
  dragOffset_.reset();
  if (onMoved) onMoved();
}

}  // namespace vqapp
