#pragma once

// Small shared looks of the shell's widgets: the text colours and styles the views use, and the
// few symbols drawn by hand so they look the same whatever icon theme the desktop has.

#include <QColor>
#include <QFont>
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
inline const QColor kTertiary{0x9A, 0x9A, 0x9F};

void setTextColor(QWidget* widget, const QColor& color);
// The headline style: bold body text.
void setHeadline(QWidget* widget);
// The caption style: a smaller font.
void setCaption(QWidget* widget);
QFont captionFont(const QWidget* widget);
// The caption-2 style: smaller still.
void setCaption2(QWidget* widget);

// An orange warning triangle, a green check mark in a circle.
QPixmap warningPixmap(const QStyle* style, int size);
QPixmap checkmarkPixmap(int size);

// The accent colour of the desktop: the palette's highlight.
QColor accentColor(const QWidget* widget);

// The icon standing for a symbol name of the views ("gear", "book", "brain", "lock.shield",
// "info.circle"): the desktop theme's matching icon where the theme has one, else the symbol
// drawn here, in the text colour (the accent colour when selected). Never an empty icon for
// these names.
QIcon symbolIcon(std::string_view name);
// The symbol drawn here whatever the theme has; empty for a name that is not drawn.
QIcon drawnSymbolIcon(std::string_view name);
// A trash can in `color`, for the buttons that remove an entry.
QIcon trashIcon(const QColor& color);

// The mouse wheel over `window` scrolls its pages and never changes the combo box, slider or
// spin box it happens to pass over; a control that has the keyboard focus still takes the wheel
// (the user chose it). Lasts as long as the window.
void scrollPagesWithTheWheel(QWidget* window);

}  // namespace vqapp
