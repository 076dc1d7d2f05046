/*
 * Measures and paints plain text so that the size a label reports agrees with what it draws.
 * WrappingLabel breaks its text with QTextLayout twice, in layoutFor() for the size hints and in
 * paintEvent() for the drawing; both must use the same font, wrap mode and line spacing, or lines
 * would be clipped or leave gaps. ElidedLabel instead derives the shown text from the current
 * width whenever it is asked. Neither stores a layout, so a resize or a new font needs no cache to
 * be cleared.
 */
#include "Vocalquill/Views/text_labels.hpp"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QStyle>
#include <QTextLayout>

namespace vqapp {
namespace {

// QTextLayout breaks lines only at the line separator; a line feed would be drawn as a glyph.
QString withLineSeparators(QString text) {
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}

}  // namespace

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setText(text);
  QSizePolicy policy = sizePolicy();
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void WrappingLabel::setMaximumLines(int lines) {
  // A negative count becomes 0, which means no limit. The limit changes the wanted height as well
  // as the picture, hence both calls below.
  maximumLines_ = std::max(0, lines);
  updateGeometry();
  update();
}

int WrappingLabel::horizontalFrame() const {
  QMargins m = contentsMargins();
  return m.left() + m.right() + 2 * margin();
}

int WrappingLabel::verticalFrame() const {
  QMargins m = contentsMargins();
  return m.top() + m.bottom() + 2 * margin();
}

// Lays out the whole text but adds up only the height of the lines that may be shown. With a limit
// of 2, a text of 5 lines at a spacing of 16 gives count 5 and height 32; isElided() relies on the
// full count. Empty text gives zeros.
WrappingLabel::Lines WrappingLabel::layoutFor(qreal width) const {
  Lines lines;
  if (text().isEmpty()) return lines;
  QTextLayout layout(withLineSeparators(text()), font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const qreal lineSpacing = QFontMetricsF(font()).lineSpacing();
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // A label narrower than its frame arrives here with a zero or negative width, which is raised
    // to 1.
    line.setLineWidth(std::max<qreal>(width, 1));
    ++lines.count;
    lines.naturalWidth = std::max(lines.naturalWidth, line.naturalTextWidth());
    if (maximumLines_ == 0 || lines.count <= maximumLines_) lines.height += lineSpacing;
  }
  layout.endLayout();
  return lines;
}

bool WrappingLabel::isElided() const {
  if (maximumLines_ == 0) return false;
  return layoutFor(contentsRect().width() - 2 * margin()).count > maximumLines_;
}

int WrappingLabel::heightForWidth(int width) const {
  // Rounded up so the last line keeps its fraction: 3 lines of 15.4 make 46.2, reported as 47 plus
  // the frame.
  return static_cast<int>(std::ceil(layoutFor(width - horizontalFrame()).height)) + verticalFrame();
}

QSize WrappingLabel::sizeHint() const {
  // The whole text on one line, but no wider than a comfortable reading width.
  const QFontMetrics metrics(font());
  // At this width practically only the text's own line breaks end a line, so the result is the
  // width of its longest line.
  const qreal natural = layoutFor(QWIDGETSIZE_MAX).naturalWidth;
  const int width =
      static_cast<int>(std::ceil(std::min<qreal>(natural, metrics.averageCharWidth() * 60))) +
      horizontalFrame();
  return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const {
  // Any width: the text breaks wherever it must. A few characters keep a column readable.
  const QFontMetrics metrics(font());
  const qreal natural = layoutFor(QWIDGETSIZE_MAX).naturalWidth;
  const int width = static_cast<int>(std::ceil(std::min<qreal>(
                        natural, metrics.horizontalAdvance(QStringLiteral("MMMM"))))) +
                    horizontalFrame();
  // One line is the least height; the height for a real width comes from heightForWidth().
  return {width, metrics.height() + verticalFrame()};
}

void WrappingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  painter.setFont(font());
  const QRectF area = QRectF(contentsRect()).adjusted(margin(), margin(), -margin(), -margin());
  QTextLayout layout(withLineSeparators(text()), font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // Left and right are swapped for right-to-left layouts. Only the horizontal part goes to the
  // layout; the vertical part is applied through `top` below.
  option.setAlignment(QStyle::visualAlignment(layoutDirection(), alignment()) &
                      Qt::AlignHorizontal_Mask);
  layout.setTextOption(option);
  const qreal lineSpacing = QFontMetricsF(font()).lineSpacing();
  struct Placed {
    int start;
    qreal y;
  };
  std::vector<Placed> placed;
  qreal y = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max<qreal>(area.width(), 1));
    line.setPosition(QPointF(0, y));
    // The start of each line is kept so that a cut last line can pick up the text from there.
    placed.push_back({line.textStart(), y});
    y += lineSpacing;
  }
  layout.endLayout();

  const bool cut = maximumLines_ > 0 && static_cast<int>(placed.size()) > maximumLines_;
  const int shown = cut ? maximumLines_ : static_cast<int>(placed.size());
  const qreal height = shown * lineSpacing;
  qreal top = area.top();
  // Three lines of 16 in an area 100 high start 26 down when centred and 52 down at the bottom.
  // Text taller than the area starts at its top, never above it.
  if (alignment() & Qt::AlignVCenter) top += std::max<qreal>(0, (area.height() - height) / 2);
  if (alignment() & Qt::AlignBottom) top += std::max<qreal>(0, area.height() - height);
  for (int i = 0; i < shown; ++i) {
    QTextLine line = layout.lineAt(i);
    if (cut && i == shown - 1) {
      // The rest of the text on this last line, cut where it no longer fits.
      QString rest = layout.text().mid(placed[i].start);
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      const QString elided = QFontMetricsF(font()).elidedText(rest, Qt::ElideRight, area.width());
      painter.drawText(QRectF(area.left(), top + placed[i].y, area.width(), lineSpacing),
                       static_cast<int>(option.alignment()) | Qt::AlignTop | Qt::TextSingleLine,
                       elided);
      break;
    }
    // The line adds its own position, so only the block's top is passed; the elided line above has
    // to add its y itself.
    line.draw(&painter, QPointF(area.left(), top));
  }
}

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), mode_(mode) {
  setTextFormat(Qt::PlainText);
  QString oneLine = text;
  // Replaced in the stored text, so text() holds spaces too and isElided() compares two one-line
  // strings.
  oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
  setText(oneLine);
}

// Worked out from the present width at each call, so painting and isElided() agree after a resize.
QString ElidedLabel::shownText() const {
  const int width = contentsRect().width() - 2 * margin();
  if (fontMetrics().horizontalAdvance(text()) <= width) return text();
  return fontMetrics().elidedText(text(), mode_, width);
}

QSize ElidedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(text()) + m.left() + m.right() + 2 * margin(),
          fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  // A text shorter than the sample needs only its own width; a longer one may shrink to about four
  // wide letters and the ellipsis.
  const int least = std::min(fontMetrics().horizontalAdvance(text()),
                             fontMetrics().horizontalAdvance(QStringLiteral("MMMM…")));
  return {least + m.left() + m.right() + 2 * margin(),
          fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  painter.drawText(area,
                   static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())) |
                       Qt::TextSingleLine,
                   shownText());
}

}  // namespace vqapp
