#pragma once

// The menu-bar item on Linux: a system-tray icon titled "Vocalquill" whose image follows the
// session state, with the menu-bar window's three actions in its menu. Without a system tray
// the application runs on without it.

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/Platform/observers.hpp"

namespace vqapp {

// A small drawn image for the system image names "mic", "mic.fill" and "sparkles".
QIcon drawnSystemImage(const char* name);

class MenuBarItem {
 public:
  struct Actions {
    std::function<void()> openSettings;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
    // A left click on the icon: opens the menu-bar window at the icon's geometry.
    std::function<void(const QRect& iconGeometry)> showWindow;
  };

  MenuBarItem(std::shared_ptr<AppState> appState, Actions actions);
  ~MenuBarItem();
  MenuBarItem(const MenuBarItem&) = delete;
  MenuBarItem& operator=(const MenuBarItem&) = delete;

  // Whether a system tray hosts the item.
  bool isShown() const { return tray_ != nullptr; }
  // Opens the menu-bar window at the icon, as a click on it does; nothing without a tray.
  void showWindow();
  // The system image the icon shows now.
  const char* currentImage() const { return currentImage_; }

 private:
  void refresh();

  std::shared_ptr<AppState> appState_;
  Actions actions_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  Subscription subscription_;
  const char* currentImage_ = "mic";
};

}  // namespace vqapp
