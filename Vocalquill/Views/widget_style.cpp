#include "Vocalquill/Views/widget_style.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <QWidget>

namespace vqapp {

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

void setCaption(QWidget* widget) {
  QFont font = widget->font();
  font.setPointSizeF(font.pointSizeF() > 0 ? font.pointSizeF() * 0.85 : 9.0);
  widget->setFont(font);
}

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
  painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
  painter.setPen(QPen(Qt::white, size / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath tick;
  tick.moveTo(size * 0.28, size * 0.52);
  tick.lineTo(size * 0.44, size * 0.68);
  tick.lineTo(size * 0.73, size * 0.36);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(tick);
  return pixmap;
}

QIcon symbolIcon(std::string_view name, const QStyle* style) {
  struct Mapping {
    std::string_view symbol;
    const char* theme;
    QStyle::StandardPixmap fallback;
  };
  static constexpr Mapping kMappings[] = {
      {"gear", "preferences-system", QStyle::SP_FileDialogDetailedView},
      {"book", "accessories-dictionary", QStyle::SP_FileDialogContentsView},
      {"brain", "applications-science", QStyle::SP_ComputerIcon},
      {"lock.shield", "security-high", QStyle::SP_VistaShield},
      {"info.circle", "help-about", QStyle::SP_MessageBoxInformation},
  };
  for (const auto& mapping : kMappings) {
    if (mapping.symbol == name) {
      return QIcon::fromTheme(QString::fromLatin1(mapping.theme),
                              style != nullptr ? style->standardIcon(mapping.fallback) : QIcon());
    }
  }
  return {};
}

}  // namespace vqapp
