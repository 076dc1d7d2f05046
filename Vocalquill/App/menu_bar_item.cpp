/*
 * Draws the tray icon in code and keeps it in step with the session state. The constructor picks
 * the image name, subscribes to state changes, and builds the menu and the tray icon only where
 * the desktop has a tray. A change of the session state runs refresh, which picks the name anew
 * and redraws. Clicks and menu entries go out through the functions in actions_, and an empty one
 * does nothing. A null tray_ stands for no tray, so later calls check it first.
 */
#include "Vocalquill/App/menu_bar_item.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cstring>

#include "Vocalquill/App/vocalquill_app.hpp"
#include "Vocalquill/Platform/log.hpp"

namespace vqapp {

// The name must not be null, since strcmp reads it. One that is neither "sparkles" nor "mic.fill"
// gives the outlined microphone.
QIcon drawnSystemImage(const char* name) {
  // A light symbol on a dark disc: the disc stands out on a light panel and the symbol on a
  // dark one, so the icon can be found on either.
  const QColor disc(0x26, 0x2A, 0x33);
  const QColor symbol(0xFA, 0xFA, 0xFA);
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(disc);
  painter.drawEllipse(QRectF(0.5, 0.5, 31, 31));
  QPen pen(symbol);
  pen.setWidthF(2.4);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  if (std::strcmp(name, "sparkles") == 0) {
    // Four-pointed stars, their waists wide enough to read at tray size.
    auto star = [&](QPointF c, double r) {
      // The waist points lie 0.36 r from the centre on both axes: for r = 9 that is 3.24, so the
      // larger star's upper right waist is at (16.74, 14.76).
      const double w = r * 0.36;
      QPainterPath path;
      path.moveTo(c.x(), c.y() - r);
      path.lineTo(c.x() + w, c.y() - w);
      path.lineTo(c.x() + r, c.y());
      path.lineTo(c.x() + w, c.y() + w);
      path.lineTo(c.x(), c.y() + r);
      path.lineTo(c.x() - w, c.y() + w);
      path.lineTo(c.x() - r, c.y());
      path.lineTo(c.x() - w, c.y() - w);
      path.closeSubpath();
      painter.fillPath(path, symbol);
    };
    star(QPointF(13.5, 18), 9);
    star(QPointF(22.5, 9.5), 5);
  } else {
    // The microphone: outlined while idle, filled while recording.
    const bool filled = std::strcmp(name, "mic.fill") == 0;
    if (filled) painter.setBrush(symbol);
    painter.drawRoundedRect(QRectF(12.5, 6, 7, 12), 3.5, 3.5);
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock: this
    // starts at the left and runs through the bottom to the right, ending the cradle at y = 21.5,
    // where the stem begins.
    painter.drawArc(QRectF(9.5, 10, 13, 11.5), 180 * 16, 180 * 16);
    painter.drawLine(QPointF(16, 21.5), QPointF(16, 25.5));
    painter.drawLine(QPointF(12.5, 25.5), QPointF(19.5, 25.5));
  }
  painter.end();
  return QIcon(pixmap);
}

MenuBarItem::MenuBarItem(std::shared_ptr<AppState> appState, Actions actions)
    : appState_(std::move(appState)), actions_(std::move(actions)) {
  currentImage_ = VocalquillApp::systemImage(appState_->sessionState());
  // Subscribed before the tray check, so currentImage() follows the state without a tray too.
  subscription_ = appState_->observe([this](AppStateProperty property) {
    if (property == AppStateProperty::sessionState) refresh();
  });
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    Logger::app().info("System tray unavailable: running without the menu-bar item");
    return;
  }
  menu_ = std::make_unique<QMenu>();
  QObject::connect(menu_->addAction(QStringLiteral("Settings…")), &QAction::triggered, [this] {
    if (actions_.openSettings) actions_.openSettings();
  });
  QObject::connect(menu_->addAction(QStringLiteral("Check for Updates…")), &QAction::triggered,
                   [this] {
                     if (actions_.checkForUpdates) actions_.checkForUpdates();
                   });
  menu_->addSeparator();
  QObject::connect(menu_->addAction(QStringLiteral("Quit Vocalquill")), &QAction::triggered,
                   [this] {
                     if (actions_.quit) actions_.quit();
                   });
  tray_ = std::make_unique<QSystemTrayIcon>();
  tray_->setToolTip(QStringLiteral("Vocalquill"));
  // The tray icon does not own its context menu. menu_ is declared before tray_, so it is
  // destroyed after it.
  tray_->setContextMenu(menu_.get());
  tray_->setIcon(drawnSystemImage(currentImage_));
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // Only a plain click opens the window; the context menu is left to Qt.
                     if (reason == QSystemTrayIcon::Trigger) showWindow();
                   });
  tray_->show();
}

MenuBarItem::~MenuBarItem() = default;

void MenuBarItem::showWindow() {
  if (tray_ && actions_.showWindow) actions_.showWindow(tray_->geometry());
}

void MenuBarItem::refresh() {
  currentImage_ = VocalquillApp::systemImage(appState_->sessionState());
  if (tray_) tray_->setIcon(drawnSystemImage(currentImage_));
}

}  // namespace vqapp
