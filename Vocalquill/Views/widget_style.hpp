#pragma once

// Small shared looks of the shell's widgets: the text colours and styles the views use, and the
// few symbols drawn by hand so they look the same whatever icon theme the desktop has.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <string_view>

class QStyle;
class QWidget;

namespace vqapp {

inline const QColor kGreen{0x28, 0xA7, 0x45};
inline const QColor kRed{0xD7, 0x26, 0x1E};
inline const QColor kOrange{0xF0, 0x8C, 0x00};
inline const QColor kSecondary{0x6E, 0x6E, 0x73};

void setTextColor(QWidget* widget, const QColor& color);
// The headline style: bold body text.
void setHeadline(QWidget* widget);
// The caption style: a smaller font.
void setCaption(QWidget* widget);

// An orange warning triangle, a green check mark in a circle.
QPixmap warningPixmap(const QStyle* style, int size);
QPixmap checkmarkPixmap(int size);

// The icon standing for a symbol name of the views ("gear", "book", "brain", "lock.shield",
// "info.circle"): the desktop theme's matching icon, else a style icon.
QIcon symbolIcon(std::string_view name, const QStyle* style);

}  // namespace vqapp
