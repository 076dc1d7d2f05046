#include "Vocalquill/App/menu_bar_item.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cstring>

#include "Vocalquill/App/vocalquill_app.hpp"
#include "Vocalquill/Platform/log.hpp"

namespace vqapp {

QIcon drawnSystemImage(const char* name) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor(230, 230, 230));
  pen.setWidthF(2.5);
  painter.setPen(pen);
  if (std::strcmp(name, "sparkles") == 0) {
    auto star = [&](QPointF c, double r) {
      QPainterPath path;
      path.moveTo(c.x(), c.y() - r);
      path.quadTo(c, QPointF(c.x() + r, c.y()));
      path.quadTo(c, QPointF(c.x(), c.y() + r));
      path.quadTo(c, QPointF(c.x() - r, c.y()));
      path.quadTo(c, QPointF(c.x(), c.y() - r));
      painter.fillPath(path, QColor(230, 230, 230));
    };
    star(QPointF(13, 18), 11);
    star(QPointF(25, 7), 5);
  } else {
    const bool filled = std::strcmp(name, "mic.fill") == 0;
    const QRectF capsule(11, 3, 10, 17);
    if (filled) painter.setBrush(QColor(230, 230, 230));
    painter.drawRoundedRect(capsule, 5, 5);
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(7, 8, 18, 16), 180 * 16, 180 * 16);
    painter.drawLine(QPointF(16, 24), QPointF(16, 29));
    painter.drawLine(QPointF(11, 29), QPointF(21, 29));
  }
  painter.end();
  return QIcon(pixmap);
}

MenuBarItem::MenuBarItem(std::shared_ptr<AppState> appState, Actions actions)
    : appState_(std::move(appState)), actions_(std::move(actions)) {
  currentImage_ = VocalquillApp::systemImage(appState_->sessionState());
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
  tray_->setContextMenu(menu_.get());
  tray_->setIcon(drawnSystemImage(currentImage_));
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger && actions_.showWindow)
                       actions_.showWindow(tray_->geometry());
                   });
  tray_->show();
}

MenuBarItem::~MenuBarItem() = default;

void MenuBarItem::refresh() {
  currentImage_ = VocalquillApp::systemImage(appState_->sessionState());
  if (tray_) tray_->setIcon(drawnSystemImage(currentImage_));
}

}  // namespace vqapp
