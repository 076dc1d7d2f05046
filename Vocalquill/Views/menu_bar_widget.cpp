/*
 * Draws the rows of MenuBarView as Qt widgets and opens them from a tray icon, or as a plain
 * window on a desktop without a tray. A change to a property the rows depend on throws the whole
 * content away and builds it again, then fits the window's height to the new rows. Widgets inside
 * the content therefore live only until the next rebuild; what must last belongs to the window
 * itself. The tray part owns that window, and whether it holds an icon decides how the window is
 * placed when shown.
 */
#include "Vocalquill/Views/menu_bar_widget.hpp"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Views/text_labels.hpp"
#include "Vocalquill/Views/widget_style.hpp"

namespace vqapp {
namespace {

// The size is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The standard role takes the widget's own text color, so it follows the desktop's light or dark
// palette; the other roles are fixed colors. The widget must not be null.
QColor colorOf(SymbolColor color, const QWidget* widget) {
  switch (color) {
    case SymbolColor::green:
      return kGreen;
    case SymbolColor::red:
      return kRed;
    case SymbolColor::orange:
      return kOrange;
    case SymbolColor::secondary:
      return kSecondary;
    case SymbolColor::standard:
      break;
  }
  return widget->palette().color(QPalette::WindowText);
}

// The symbols drawn by hand, so they look the same whatever icon theme the desktop has.
QPixmap symbolPixmap(std::string_view name, const QColor& color, int size) {
  // Twice the pixels for sharp edges on dense screens: size 14 gives a 28 by 28 pixmap. With the
  // ratio set, the painter still works in units from 0 to 14.
  const qreal ratio = 2.0;
  QPixmap pixmap(static_cast<int>(size * ratio), static_cast<int>(size * ratio));
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Inset by one unit so that the outline, which straddles the edge of the shape, isn't cut off.
  const QRectF box(1, 1, size - 2, size - 2);
  // A filled symbol has its body in the color and its mark in white; an outlined one uses the
  // color for both. The suffix of the name alone decides.
  const bool filled = name.ends_with(".fill");
  QPen pen(filled ? QColor(Qt::white) : color, 1.6);
  pen.setCapStyle(Qt::RoundCap);
  // Leaves its own pen and brush on the painter, so each branch must set the pen again before
  // drawing the mark inside.
  auto circle = [&] {
    p.setPen(filled ? Qt::NoPen : QPen(color, 1.4));
    p.setBrush(filled ? QBrush(color) : Qt::NoBrush);
    p.drawEllipse(box);
  };
  const qreal s = size;
  if (name == "xmark.circle") {
    circle();
    p.setPen(pen);
    p.drawLine(QPointF(s * 0.34, s * 0.34), QPointF(s * 0.66, s * 0.66));
    p.drawLine(QPointF(s * 0.66, s * 0.34), QPointF(s * 0.34, s * 0.66));
  } else if (name.starts_with("checkmark.circle")) {
    circle();
    p.setPen(pen);
    p.drawPolyline(QPolygonF{{s * 0.3, s * 0.52}, {s * 0.45, s * 0.67}, {s * 0.72, s * 0.36}});
  } else if (name == "record.circle") {
    circle();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(s / 2, s / 2), s * 0.25, s * 0.25);
  } else if (name == "sparkles") {
    // The name has no fill suffix, yet the stars are solid, so this branch sets the brush itself.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Eight corners in turn: four tips at distance r and, between them, four inner corners only a
    // quarter of r off the center on each axis, which pinches the shape into a four-pointed star.
    // At size 14 the large one has its center at (5.6, 8.12) and its top tip at y = 2.8.
    auto star = [&](QPointF c, qreal r) {
      p.drawPolygon(QPolygonF{{c.x(), c.y() - r},
                              {c.x() + r * 0.25, c.y() - r * 0.25},
                              {c.x() + r, c.y()},
                              {c.x() + r * 0.25, c.y() + r * 0.25},
                              {c.x(), c.y() + r},
                              {c.x() - r * 0.25, c.y() + r * 0.25},
                              {c.x() - r, c.y()},
                              {c.x() - r * 0.25, c.y() - r * 0.25}});
    };
    star({s * 0.4, s * 0.58}, s * 0.38);
    star({s * 0.78, s * 0.24}, s * 0.2);
  } else if (name.starts_with("exclamationmark.triangle")) {
    // At size 14 the corners are (7, 1), (13, 12) and (1, 12), the same one-unit inset as the
    // circle's box.
    QPolygonF triangle{{s / 2, 1}, {s - 1, s - 2}, {1, s - 2}};
    p.setPen(filled ? Qt::NoPen : QPen(color, 1.4));
    p.setBrush(filled ? QBrush(color) : Qt::NoBrush);
    p.drawPolygon(triangle);
    p.setPen(pen);
    p.drawLine(QPointF(s / 2, s * 0.38), QPointF(s / 2, s * 0.62));
    // A single point shows as a round dot because the pen has a round cap and a width of 1.6.
    p.drawPoint(QPointF(s / 2, s * 0.78));
  } else if (name == "mic.slash.fill") {
    // Ends in the fill suffix, so the shared pen is white here; the stand and the slash need pens
    // of their own in the symbol's color.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(s * 0.35, s * 0.08, s * 0.3, s * 0.55), s * 0.15, s * 0.15);
    p.setPen(QPen(color, 1.4));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
    // Starting at 180 degrees and sweeping 180 more draws the lower half, the cradle under the
    // microphone.
    p.drawArc(QRectF(s * 0.22, s * 0.3, s * 0.56, s * 0.45), 180 * 16, 180 * 16);
    p.drawLine(QPointF(s / 2, s * 0.75), QPointF(s / 2, s * 0.92));
    p.drawLine(QPointF(s * 0.12, s * 0.1), QPointF(s * 0.88, s * 0.9));
  } else if (name == "info.circle" || name == "xmark.octagon") {
    if (name == "info.circle") {
      circle();
      p.setPen(pen);
      p.drawLine(QPointF(s / 2, s * 0.45), QPointF(s / 2, s * 0.75));
      p.drawPoint(QPointF(s / 2, s * 0.28));
    } else {
      QPolygonF octagon;
      for (int i = 0; i < 8; ++i) {
        // Starting at 22.5 degrees puts flat sides at the top, bottom, left and right. At size 14
        // the center is 7 and the radius 6, so the first corner lies at about (12.5, 9.3).
        const qreal a = (22.5 + 45.0 * i) * 3.14159265 / 180.0;
        octagon << QPointF(s / 2 + (s / 2 - 1) * std::cos(a), s / 2 + (s / 2 - 1) * std::sin(a));
      }
      p.setPen(QPen(color, 1.4));
      p.drawPolygon(octagon);
      p.drawLine(QPointF(s * 0.35, s * 0.35), QPointF(s * 0.65, s * 0.65));
      p.drawLine(QPointF(s * 0.65, s * 0.35), QPointF(s * 0.35, s * 0.65));
    }
  } else if (name == "doc.on.doc") {
    p.setPen(QPen(color, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(s * 0.15, s * 0.1, s * 0.5, s * 0.6), 2, 2);
    p.drawRoundedRect(QRectF(s * 0.35, s * 0.3, s * 0.5, s * 0.6), 2, 2);
  }
  // A name that no branch matches gives a fully transparent pixmap, so a new symbol in MenuBarView
  // needs a branch here too.
  return pixmap;
}

QLabel* symbolLabel(std::string_view name, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(symbolPixmap(name, color, 14));
  // The symbol's name becomes the object name, so the label can be looked up by what it shows,
  // which the pixmap alone wouldn't tell.
  label->setObjectName(qs(name));
  return label;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// The parent owns the row and also supplies the palette for the standard color, so it must not be
// null. The caption style wins over the headline, which goes to the status row alone, picked by
// its object name.
QWidget* row(const MenuBarRow& data, const char* name, QWidget* parent, bool caption = false) {
  auto* widget = new QWidget(parent);
  widget->setObjectName(QString::fromLatin1(name));
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->addWidget(symbolLabel(data.systemImage, colorOf(data.color, parent), widget));
  auto* text = new WrappingLabel(QString::fromStdString(data.text), widget);
  text->setObjectName(QStringLiteral("text"));
  if (caption) {
    setCaption(text);
  } else if (std::string_view(name) == "menuBarStatusRow") {
    setHeadline(text);
  }
  // The stretch gives the text all the width the symbol leaves, and that width decides where it
  // wraps.
  layout->addWidget(text, 1);
  return widget;
}

// A notice in a tinted, rounded box with its symbol, inset like the rows.
QLayout* noticeBox(const MenuBarRow& data, const char* name, const char* background,
                   QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(QString::fromLatin1(name));
  // The selector by object name keeps the background on the box; without it the labels inside
  // would take the style too. The name must therefore be a plain identifier, and the background a
  // color as style sheets write it.
  box->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 4px; }")
                         .arg(QString::fromLatin1(name), QString::fromLatin1(background)));
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(symbolLabel(data.systemImage, colorOf(data.color, parent), box));
  auto* text = new WrappingLabel(QString::fromStdString(data.text), box);
  text->setObjectName(QStringLiteral("text"));
  setCaption(text);
  if (data.color == SymbolColor::secondary) setTextColor(text, kSecondary);
  layout->addWidget(text, 1);
  // The box sits in a second layout that only adds the side inset. It is returned without a
  // parent, so the caller must add it to a layout, which then owns it.
  auto* margin = new QHBoxLayout;
  margin->setContentsMargins(4, 0, 4, 0);
  margin->addWidget(box);
  return margin;
}

// A flat, full-width command button.
QPushButton* command(std::string_view text, QWidget* parent) {
  auto* button = new QPushButton(qs(text), parent);
  button->setFlat(true);
  button->setStyleSheet(QStringLiteral("text-align: left; padding: 3px 4px;"));
  return button;
}

}  // namespace

// The fixed width and the outer layout must be in place before the first rebuild, which adds its
// content to that layout and measures the height for that width.
MenuBarWidget::MenuBarWidget(MenuBarView view, QWidget* parent)
    : QWidget(parent), view_(std::move(view)) {
  setWindowTitle(QStringLiteral("Vocalquill"));
  setFixedWidth(MenuBarView::kWidth);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The shortcuts live on the window, so they outlast each rebuild of the rows.
  auto* settings = new QShortcut(QKeySequence(QStringLiteral("Ctrl+,")), this);
  connect(settings, &QShortcut::activated, this, [this] { view_.openSettingsWindow(); });
  auto* quit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), this);
  connect(quit, &QShortcut::activated, this, [this] { runQuit(); });
  rebuild();
  // Lists the properties the rows read; others are ignored to spare a rebuild. A row that starts
  // to depend on another property needs it added here, or it will show an old value until
  // something else changes.
  subscription_ = view_.appState().observe([this](AppStateProperty property) {
    switch (property) {
      case AppStateProperty::sessionState:
      case AppStateProperty::lastDictation:
      case AppStateProperty::hasMicPermission:
      case AppStateProperty::hasApiKey:
      case AppStateProperty::polishWarning:
      case AppStateProperty::notification:
      case AppStateProperty::dictationBlocker:
      case AppStateProperty::dictationAwaitsModel:
      case AppStateProperty::hasAccessibilityPermission:
      case AppStateProperty::fileNotices:
        rebuild();
        break;
      default:
        break;
    }
  });
}

// Rebuilds at once because the notice about the missing tray is part of the rows.
void MenuBarWidget::setStandalone(bool standalone) {
  standalone_ = standalone;
  rebuild();
}

// The button and the shortcut both end here, so they quit in the same way: through the caller's
// action if there is one, otherwise by ending the event loop.
void MenuBarWidget::runQuit() {
  if (!view_.quit()) QCoreApplication::quit();
}

void MenuBarWidget::rebuild() {
  // Deleting the container takes its rows and their connections with it and drops it from the
  // outer layout, so old and new rows never stand side by side. No pointer to a row may be kept
  // across this call.
  delete content_;
  content_ = new QWidget(this);
  layout()->addWidget(content_);
  auto* stack = new QVBoxLayout(content_);
  stack->setContentsMargins(8, 8, 8, 8);
  stack->setSpacing(4);

  if (standalone_) {
    auto* notice = new WrappingLabel(QString::fromUtf8(MenuBarTray::kNoTrayMessage), content_);
    notice->setObjectName(QStringLiteral("menuBarNoTrayNotice"));
    setCaption(notice);
    setTextColor(notice, kSecondary);
    stack->addWidget(notice);
  }
  stack->addWidget(row(view_.statusRow(), "menuBarStatusRow", content_));
  stack->addWidget(divider(content_));

  if (auto last = view_.copyRowText()) {
    auto* button = new QPushButton(content_);
    button->setObjectName(QStringLiteral("menuBarCopyRow"));
    button->setFlat(true);
    auto* face = new QHBoxLayout(button);
    face->setContentsMargins(4, 0, 4, 0);
    // One line, cut at the end with an ellipsis when too long.
    auto* text = new ElidedLabel(QString::fromStdString(*last), Qt::ElideRight, button);
    text->setObjectName(QStringLiteral("text"));
    face->addWidget(text, 1);
    face->addWidget(symbolLabel(MenuBarView::kCopySymbol, kSecondary, button));
    // A push button takes its size from its own text and icon, both unset here, and not from the
    // layout inside it. The height comes from the label instead, plus 6 pixels of room.
    button->setMinimumHeight(text->sizeHint().height() + 6);
    // The handler keeps its own copy of the whole dictation: the label may show it cut short, and
    // the local value is gone by the time of a click.
    connect(button, &QPushButton::clicked, this,
            [this, full = *last] { view_.copyToPasteboard(full); });
    stack->addWidget(button);
    stack->addWidget(divider(content_));
  }

  stack->addWidget(row(view_.readinessRow(), "menuBarPermissionRow", content_));

  if (auto warning = view_.polishWarning()) {
    auto* box = new QFrame(content_);
    box->setObjectName(QStringLiteral("menuBarPolishWarningRow"));
    box->setStyleSheet(QStringLiteral(
        "#menuBarPolishWarningRow { background: rgba(240,140,0,20); border-radius: 4px; }"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    // Aligned to the top so that the symbol stays beside the first line when a long warning wraps.
    layout->addWidget(symbolLabel(MenuBarView::kPolishWarningSymbol, kOrange, box), 0,
                      Qt::AlignTop);
    auto* text = new WrappingLabel(QString::fromStdString(*warning), box);
    text->setObjectName(QStringLiteral("text"));
    setCaption(text);
    setTextColor(text, kSecondary);
    layout->addWidget(text, 1);
    auto* margin = new QHBoxLayout;
    margin->setContentsMargins(4, 0, 4, 0);
    margin->addWidget(box);
    stack->addLayout(margin);
  } else if (auto notice = view_.notificationRow()) {
    stack->addLayout(noticeBox(*notice, "menuBarNotificationRow", "rgba(255,255,0,26)", content_));
  }
  if (auto blocker = view_.blockerRow()) {
    stack->addLayout(noticeBox(*blocker, "menuBarBlockerRow", "rgba(255,59,48,20)", content_));
  }
  // Several boxes can share this object name, one for each notice; the style selector then matches
  // each of them.
  for (const auto& fileNotice : view_.fileNoticeRows()) {
    stack->addLayout(noticeBox(fileNotice, "menuBarFileNoticeRow", "rgba(255,59,48,20)", content_));
  }
  if (auto accessibility = view_.accessibilityRow()) {
    stack->addLayout(
        noticeBox(*accessibility, "menuBarAccessibilityRow", "rgba(128,128,128,20)", content_));
  }

  stack->addWidget(divider(content_));
  auto* settings = command(MenuBarView::kSettingsText, content_);
  settings->setObjectName(QStringLiteral("settingsButton"));
  settings->setToolTip(QStringLiteral("Ctrl+,"));
  connect(settings, &QPushButton::clicked, this, [this] { view_.openSettingsWindow(); });
  stack->addWidget(settings);
  stack->addWidget(divider(content_));
  auto* updates = command(MenuBarView::kCheckForUpdatesText, content_);
  updates->setObjectName(QStringLiteral("checkForUpdatesButton"));
  connect(updates, &QPushButton::clicked, this, [this] { view_.checkForUpdates(); });
  stack->addWidget(updates);
  auto* quit = command(MenuBarView::kQuitText, content_);
  quit->setObjectName(QStringLiteral("quitButton"));
  quit->setToolTip(QStringLiteral("Ctrl+Q"));
  connect(quit, &QPushButton::clicked, this, [this] { runQuit(); });
  stack->addWidget(quit);
  // On an open window the new rows are shown now rather than on the event loop's next turn
  // (the way a child added to a visible window is shown), so the height below counts them.
  if (isVisible()) content_->show();
  // Must come last: it measures the finished rows.
  fitHeight();
}

void MenuBarWidget::fitHeight() {
  // The width is fixed; wrapped rows decide the height, which must be computed for that width
  // (the size hint's own width is wider and would leave the window too short).
  layout()->activate();
  // Wrapping rows make the height depend on the width, so the layout is asked for the height at
  // the current width. Without such rows the plain size hint is enough.
  const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                   : layout()->totalSizeHint().height();
  setFixedHeight(height);
}

namespace {

// A microphone on a 32 by 32 canvas, centered on x = 16: a solid capsule, the lower half of an
// ellipse as its cradle, and a short stem.
QIcon trayIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3A, 0x7B, 0xF6));
  p.drawRoundedRect(QRectF(10, 3, 12, 18), 6, 6);
  p.setPen(QPen(QColor(0x3A, 0x7B, 0xF6), 2.5));
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(6, 8, 20, 18), 180 * 16, 180 * 16);
  p.drawLine(QPointF(16, 26), QPointF(16, 30));
  return QIcon(pixmap);
}

}  // namespace

// Places the window under the icon, or at the cursor when the icon's geometry is unknown, then
// pushes it inside the available area. Take a 260 by 300 window, an area of 1920 by 1040 from (0,
// 0) and a 24 by 24 icon at (1800, 1050). Below the icon y would be 1074, which doesn't fit, so it
// becomes 1050 - 300 = 750. Clamping then gives x = 1660 and y = 740.
QPoint popupPosition(const QRect& icon, const QPoint& cursor, const QSize& size,
                     const QRect& available) {
  const bool atIcon = icon.isValid() && !icon.isEmpty();
  // QRect's bottom is the last row inside the rectangle, so one more pixel is the first row below
  // the icon. The same offset explains each + 1 further down.
  const QPoint anchor = atIcon ? icon.bottomLeft() + QPoint(0, 1) : cursor;
  int x = anchor.x();
  int y = anchor.y();
  // A panel at the bottom of the screen: open upwards, above the icon.
  if (y + size.height() > available.bottom() + 1) {
    y = (atIcon ? icon.top() : cursor.y()) - size.height();
  }
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp doesn't
  // allow. A window wider or taller than the area is thus lined up with its left or top edge and
  // runs over at the other side.
  x = std::clamp(x, available.left(),
                 std::max(available.left(), available.right() + 1 - size.width()));
  y = std::clamp(y, available.top(),
                 std::max(available.top(), available.bottom() + 1 - size.height()));
  return {x, y};
}

// The tray is looked for once, here; a tray that appears later isn't picked up. With one, the
// window becomes a popup that closes on a click outside it; without one, it stays an ordinary
// window carrying the notice. Nothing opens the window yet in either case.
MenuBarTray::MenuBarTray(MenuBarView view)
    : window_(std::make_unique<MenuBarWidget>(std::move(view))) {
  if (trayAvailable()) {
    window_->setWindowFlags(Qt::Popup);
    icon_ = std::make_unique<QSystemTrayIcon>(trayIcon());
    icon_->setToolTip(QStringLiteral("Vocalquill"));
    QObject::connect(
        icon_.get(), &QSystemTrayIcon::activated, window_.get(),
        [this](QSystemTrayIcon::ActivationReason reason) {
          // A plain click and a request for the context menu both open the window; double and
          // middle clicks do nothing here.
          if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
            show();
          }
        });
    icon_->show();
  } else {
    Logger::app().info("MenuBar: no system tray; the menu opens as a window");
    window_->setStandalone(true);
  }
}

MenuBarTray::~MenuBarTray() = default;

bool MenuBarTray::trayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

// With an icon, the popup is moved before it is shown, so it doesn't jump. Without one, the
// position is left to the window manager.
void MenuBarTray::show() {
  if (icon_) {
    const QPoint cursor = QCursor::pos();
    // The area comes from the screen under the cursor, then from the primary one, and from a fixed
    // rectangle if there is no screen at all.
    QScreen* screen = QGuiApplication::screenAt(cursor);
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const QRect available =
        screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // The window's size is already right while hidden, since each rebuild fixes both width and
    // height.
    window_->move(popupPosition(icon_->geometry(), cursor, window_->size(), available));
  }
  window_->show();
  // Showing a window that is already open changes nothing, so raising and activating bring it
  // forward on a repeated call.
  window_->raise();
  window_->activateWindow();
}

}  // namespace vqapp
