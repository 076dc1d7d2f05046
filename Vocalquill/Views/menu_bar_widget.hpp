#pragma once
// The tray window: MenuBarView drawn with Qt widgets, rebuilt whenever an AppState property it
// shows changes. MenuBarTray puts it behind a QSystemTrayIcon as a popup placed at the icon (or
// at the cursor when the desktop does not say where the icon is); where the desktop has no tray,
// the tray says so and the window opens as an ordinary window instead.
#include <memory>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "Vocalquill/Views/menu_bar_view.hpp"

class QSystemTrayIcon;
class QVBoxLayout;

namespace vqapp {

class MenuBarWidget final : public QWidget {
 public:
  explicit MenuBarWidget(MenuBarView view, QWidget* parent = nullptr);

  MenuBarView& view() { return view_; }
  // Rebuilds the rows from the current app state.
  void rebuild();
  // Without a tray the window is the menu's only way in: it says so above its rows, with how to
  // bring it back once closed (closing only hides it; the application runs on).
  void setStandalone(bool standalone);
  bool standalone() const { return standalone_; }

 private:
  void runQuit();
  void fitHeight();
  bool standalone_ = false;
  MenuBarView view_;
  QWidget* content_ = nullptr;
  Subscription subscription_;
};

// Where the popup opens: under the tray icon (above it when that would leave the screen), at the
// cursor when the icon's place is unknown, always kept inside `available`.
QPoint popupPosition(const QRect& icon, const QPoint& cursor, const QSize& size,
                     const QRect& available);

class MenuBarTray {
 public:
  // The tray icon, and the window it shows on activation.
  explicit MenuBarTray(MenuBarView view);
  ~MenuBarTray();
  MenuBarTray(const MenuBarTray&) = delete;
  MenuBarTray& operator=(const MenuBarTray&) = delete;

  // Whether the desktop shows tray icons; without one, show() opens the window on its own.
  static bool trayAvailable();
  // Shows the window as a popup beside the tray icon (or as a window without a tray).
  void show();
  MenuBarWidget* window() const { return window_.get(); }

  // Shown above the rows when the desktop has no tray.
  static constexpr const char* kNoTrayMessage =
      "This desktop shows no tray icons, so Vocalquill's menu is this window. Closing it hides "
      "it while Vocalquill runs on; start Vocalquill again to bring it back.";

 private:
  std::unique_ptr<MenuBarWidget> window_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace vqapp
