/*
 * Gives the views their text styles, small painted symbols and wheel behaviour. Text helpers
 * change a copy of the widget's palette or font and set it back, leaving its other attributes
 * alone. Icons pair a drawing function, working in a unit square, with SymbolIconEngine, which
 * scales it to the requested size and picks the colour; symbolIcon() prefers the desktop theme and
 * falls back to that drawing. WheelGuard is separate: an application-wide event filter, tied to
 * one window, that keeps unfocused value controls from taking the wheel.
 */
#include "Vocalquill/Views/widget_style.hpp"

#include <optional>

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPalette>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>

namespace vqapp {

// Labels, buttons and text fields read different palette roles, so three are set. Without a colour
// group the colour applies to the disabled state too.
void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::ButtonText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

void setHeadline(QWidget* widget) {
  QFont font = widget->font();
  font.setBold(true);
  widget->setFont(font);
}

namespace {

// Text styles are sizes relative to the desktop's body font, so setting one twice, or one after
// another, gives the same size.
QFont relativeFont(const QWidget* widget, qreal factor, qreal fallbackPoints) {
  QFont font = widget->font();
  // A body font sized in pixels reports -1 points, and the fallback is used. Otherwise a 10 point
  // body gives 8.5 for a caption and 7.8 for the smaller one. The body font is the factor's base,
  // not the widget's own size, which may already be reduced.
  const qreal body = QApplication::font(widget).pointSizeF();
  font.setPointSizeF(body > 0 ? body * factor : fallbackPoints);
  return font;
}

}  // namespace

QFont captionFont(const QWidget* widget) { return relativeFont(widget, 0.85, 9.0); }

void setCaption(QWidget* widget) { widget->setFont(captionFont(widget)); }

void setCaption2(QWidget* widget) { widget->setFont(relativeFont(widget, 0.78, 8.0)); }

QPixmap warningPixmap(const QStyle*, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath triangle;
  triangle.moveTo(size / 2.0, 1);
  triangle.lineTo(size - 1, size - 2);
  triangle.lineTo(1, size - 2);
  triangle.closeSubpath();
  painter.fillPath(triangle, kOrange);
  // The pen scales with the picture: at size 18 it is 2 wide, with the bar from 6.84 to 11.88 and
  // the dot at 14.4. The round cap makes the single point a round dot.
  painter.setPen(QPen(Qt::white, size / 9.0, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(size / 2.0, size * 0.38), QPointF(size / 2.0, size * 0.66));
  painter.drawPoint(QPointF(size / 2.0, size * 0.8));
  return pixmap;
}

QPixmap checkmarkPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kGreen);
  // The half-pixel inset keeps the disc inside the pixmap: at size 16 it runs from 0.5 to 15.5.
  painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
  painter.setPen(QPen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath tick;
  tick.moveTo(size * 0.28, size * 0.52);
  tick.lineTo(size * 0.44, size * 0.68);
  tick.lineTo(size * 0.73, size * 0.36);
  // Qt fills an open path as if it were closed, so the disc's brush is cleared before the tick is
  // drawn.
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(tick);
  return pixmap;
}

// A null widget means the application's palette; the icon engine uses that because it does not
// know which widget shows it.
QColor accentColor(const QWidget* widget) {
  return widget != nullptr ? widget->palette().color(QPalette::Highlight)
                           : QApplication::palette().color(QPalette::Highlight);
}

namespace {

// Each symbol is drawn in a unit square scaled to the icon's size.
using Draw = void (*)(QPainter& p, const QColor& color);

// Widths are fractions of the unit square: 0.085 is about 2 pixels in a 24 pixel icon.
QPen strokePen(const QColor& color, qreal width = 0.085) {
  return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void drawGear(QPainter& p, const QColor& color) {
  QPainterPath body;
  body.addEllipse(QPointF(0.5, 0.5), 0.31, 0.31);
  for (int i = 0; i < 8; ++i) {
    QTransform turn;
    // The tooth is drawn around the origin, so the transform turns it first and then moves it to
    // the middle. It reaches from 0.27 to 0.47 from the centre and the body's radius is 0.31, so
    // the two overlap and unite without a gap.
    turn.translate(0.5, 0.5);
    turn.rotate(45.0 * i);
    QPainterPath tooth;
    tooth.addRoundedRect(QRectF(-0.075, -0.47, 0.15, 0.2), 0.03, 0.03);
    body = body.united(turn.map(tooth));
  }
  QPainterPath hole;
  hole.addEllipse(QPointF(0.5, 0.5), 0.13, 0.13);
  // The hole is cut from the shape, not painted over, so whatever lies behind the icon shows
  // through.
  p.fillPath(body.subtracted(hole), color);
}

void drawBook(QPainter& p, const QColor& color) {
  p.setPen(strokePen(color));
  p.setBrush(Qt::NoBrush);
  QPainterPath pages;
  pages.moveTo(0.5, 0.27);
  pages.cubicTo(0.38, 0.18, 0.2, 0.17, 0.07, 0.2);
  pages.lineTo(0.07, 0.8);
  pages.cubicTo(0.2, 0.77, 0.38, 0.78, 0.5, 0.87);
  pages.cubicTo(0.62, 0.78, 0.8, 0.77, 0.93, 0.8);
  pages.lineTo(0.93, 0.2);
  pages.cubicTo(0.8, 0.17, 0.62, 0.18, 0.5, 0.27);
  // The spine is drawn last, from the top middle where the outline has just closed.
  pages.lineTo(0.5, 0.87);
  p.drawPath(pages);
}

void drawBrain(QPainter& p, const QColor& color) {
  // Two hemispheres of rounded lobes either side of the middle fissure, a fold in each.
  QPainterPath outline;
  outline.addEllipse(QPointF(0.5, 0.49), 0.28, 0.26);  // fills the gaps between the lobes
  const QPointF lobes[] = {{0.34, 0.28}, {0.22, 0.47}, {0.3, 0.7},  {0.66, 0.28},
                           {0.78, 0.47}, {0.7, 0.7},   {0.5, 0.25}, {0.5, 0.74}};
  for (const QPointF& centre : lobes) {
    QPainterPath lobe;
    lobe.addEllipse(centre, 0.17, 0.17);
    // United so that only the outer contour is stroked; separate ellipses would show their
    // overlaps as lines.
    outline = outline.united(lobe);
  }
  p.setPen(strokePen(color));
  p.setBrush(Qt::NoBrush);
  p.drawPath(outline);
  p.drawLine(QPointF(0.5, 0.2), QPointF(0.5, 0.82));
  QPainterPath folds;
  folds.moveTo(0.2, 0.42);
  // Each fold on the left has its mirror at 1 - x on the right: 0.2 and 0.8, 0.37 and 0.63.
  folds.quadTo(0.32, 0.34, 0.37, 0.47);
  folds.moveTo(0.8, 0.42);
  folds.quadTo(0.68, 0.34, 0.63, 0.47);
  folds.moveTo(0.26, 0.67);
  folds.quadTo(0.36, 0.58, 0.4, 0.69);
  folds.moveTo(0.74, 0.67);
  folds.quadTo(0.64, 0.58, 0.6, 0.69);
  p.drawPath(folds);
}

void drawLockShield(QPainter& p, const QColor& color) {
  QPainterPath shield;
  shield.moveTo(0.5, 0.05);
  shield.lineTo(0.87, 0.19);
  shield.cubicTo(0.87, 0.56, 0.72, 0.8, 0.5, 0.95);
  shield.cubicTo(0.28, 0.8, 0.13, 0.56, 0.13, 0.19);
  shield.closeSubpath();
  QPainterPath lock;
  lock.addRoundedRect(QRectF(0.35, 0.45, 0.3, 0.24), 0.04, 0.04);
  QPainterPath shackle;
  shackle.moveTo(0.41, 0.46);
  shackle.lineTo(0.41, 0.38);
  // Starts at the left (180°) and sweeps clockwise over the top to the right side, x = 0.59, where
  // the other leg goes down.
  shackle.arcTo(QRectF(0.41, 0.27, 0.18, 0.2), 180, -180);
  shackle.lineTo(0.59, 0.46);
  QPainterPathStroker stroker;
  stroker.setWidth(0.06);
  stroker.setCapStyle(Qt::FlatCap);
  // A stroke has no area to subtract, so the shackle is first turned into an outline 0.06 wide and
  // joined to the lock's body.
  lock = lock.united(stroker.createStroke(shackle));
  p.fillPath(shield.subtracted(lock), color);
}

void drawInfoCircle(QPainter& p, const QColor& color) {
  p.setPen(strokePen(color));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(0.5, 0.5), 0.42, 0.42);
  p.setPen(strokePen(color, 0.1));
  p.drawLine(QPointF(0.5, 0.46), QPointF(0.5, 0.73));
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QPointF(0.5, 0.3), 0.065, 0.065);
}

void drawTrash(QPainter& p, const QColor& color) {
  p.setPen(strokePen(color, 0.08));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(0.16, 0.24), QPointF(0.84, 0.24));
  p.drawPolyline(QPolygonF{{0.39, 0.24}, {0.42, 0.12}, {0.58, 0.12}, {0.61, 0.24}});
  p.drawPolyline(QPolygonF{{0.25, 0.24}, {0.3, 0.9}, {0.7, 0.9}, {0.75, 0.24}});
  p.drawLine(QPointF(0.42, 0.38), QPointF(0.43, 0.76));
  p.drawLine(QPointF(0.58, 0.38), QPointF(0.57, 0.76));
}

struct Symbol {
  std::string_view name;
  const char* theme;  // the freedesktop icon name that means the same, or nothing
  Draw draw;
};

// Both lookups by name search this table. The trash symbol is not in it, because trashIcon()
// passes its drawing function directly, along with a colour.
constexpr Symbol kSymbols[] = {
    {"gear", "preferences-system", drawGear},
    {"book", "accessories-dictionary", drawBook},
    {"brain", nullptr, drawBrain},
    {"lock.shield", "security-high", drawLockShield},
    {"info.circle", "help-about", drawInfoCircle},
};

// Draws at whatever size and device pixel ratio the icon is asked for, so it stays sharp.
class SymbolIconEngine final : public QIconEngine {
 public:
  // Without a colour the palette is read at each paint; a given colour is kept in the On state as
  // well.
  SymbolIconEngine(Draw draw, std::optional<QColor> color) : draw_(draw), color_(color) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    QColor color = color_.value_or(QApplication::palette().color(QPalette::WindowText));
    if (!color_ && state == QIcon::On) color = accentColor(nullptr);
    // Fades what the colour already has: an opaque one drops to 0.4, a half-transparent one to
    // 0.2.
    if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.4);
    // The symbol stays square and centred: in a 32 × 20 rectangle the side is 20 and the drawing
    // starts 6 from the left.
    const qreal side = std::min(rect.width(), rect.height());
    // The painter belongs to the caller, and the scaling and the pens and brushes set by the
    // drawing functions must not leak into what it paints next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(rect.x() + (rect.width() - side) / 2.0,
                       rect.y() + (rect.height() - side) / 2.0);
    painter->scale(side, side);
    draw_(*painter, color);
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    QPixmap pixmap(size * scale);
    // Lets paint() go on working in logical units: size 16 × 16 at scale 2 makes a 32 × 32 pixel
    // image that is still addressed as 16 × 16.
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return pixmap;
  }

  QIconEngine* clone() const override { return new SymbolIconEngine(draw_, color_); }
  QString key() const override { return QStringLiteral("vocalquill-symbol"); }

 private:
  Draw draw_;
  std::optional<QColor> color_;
};

}  // namespace

// The returned icon owns its engine. An unknown name gives a null icon.
QIcon drawnSymbolIcon(std::string_view name) {
  for (const auto& symbol : kSymbols) {
    if (symbol.name == name) return QIcon(new SymbolIconEngine(symbol.draw, std::nullopt));
  }
  return {};
}

QIcon symbolIcon(std::string_view name) {
  for (const auto& symbol : kSymbols) {
    if (symbol.name != name) continue;
    // A symbol without a theme name, such as the brain, or one the current theme lacks, is drawn
    // instead.
    if (symbol.theme != nullptr && QIcon::hasThemeIcon(QString::fromLatin1(symbol.theme))) {
      return QIcon::fromTheme(QString::fromLatin1(symbol.theme));
    }
    return drawnSymbolIcon(name);
  }
  return {};
}

QIcon trashIcon(const QColor& color) { return QIcon(new SymbolIconEngine(drawTrash, color)); }

namespace {

// Sees the application's events but acts on two kinds in its own window: Polish, to take wheel
// focus away from value controls, and Wheel, to pass the turn to the page. Being a child of the
// window, it is destroyed with it, and Qt then drops it as a filter.
class WheelGuard final : public QObject {
 public:
  explicit WheelGuard(QWidget* window) : QObject(window), window_(window) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    // Most events leave here; the widget test also makes the cast below valid.
    if ((type != QEvent::Wheel && type != QEvent::Polish) || !watched->isWidgetType()) {
      return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    // A combo box's open list is a window of its own, so it scrolls as usual.
    if (widget->window() != window_) return false;
    QWidget* control = valueControl(widget);
    if (control == nullptr) return false;
    if (type == QEvent::Polish) {
      // A wheel turned over a control must not give it the focus (and with it the wheel):
      // only a click or the Tab key does.
      if ((control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) {
        control->setFocusPolicy(Qt::StrongFocus);
      }
      return false;
    }
    // A control the user has chosen by click or Tab still reacts to the wheel.
    if (control->hasFocus()) return false;
    // The page under the control scrolls instead; the control keeps its value.
    for (QWidget* parent = control->parentWidget(); parent != nullptr;
         parent = parent->parentWidget()) {
      if (auto* area = qobject_cast<QAbstractScrollArea*>(parent)) {
        // The event sent here passes through this filter again. valueControl() returns null for a
        // scroll bar, so it is let through rather than redirected endlessly.
        QCoreApplication::sendEvent(area->verticalScrollBar(), event);
        break;
      }
    }
    // Consumed even when no scroll area was found, so the control's value stays put.
    return true;
  }

 private:
  // The combo box, slider or spin box `widget` is (or is part of), if any.
  static QWidget* valueControl(QWidget* widget) {
    // Climbs from the widget under the pointer because that may be an inner part, such as the line
    // edit of a spin box. The window itself is not examined.
    for (QWidget* w = widget; w != nullptr && !w->isWindow(); w = w->parentWidget()) {
      if (qobject_cast<QComboBox*>(w) != nullptr || qobject_cast<QAbstractSlider*>(w) != nullptr ||
          qobject_cast<QAbstractSpinBox*>(w) != nullptr) {
        // A scroll area's own scroll bar is how the page scrolls: not a control to guard.
        if (qobject_cast<QScrollBar*>(w) != nullptr) return nullptr;
        return w;
      }
    }
    return nullptr;
  }

  QWidget* window_;
};

}  // namespace

// Call it before the window is first shown: controls polished earlier keep their wheel focus
// policy, though their wheel events are still filtered. The application object must already exist.
void scrollPagesWithTheWheel(QWidget* window) {
  QCoreApplication::instance()->installEventFilter(new WheelGuard(window));
}

}  // namespace vqapp
