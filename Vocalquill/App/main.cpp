// The program entry: the Qt application, the platform layers of this desktop (see
// system_environment.hpp), the application value and its menu-bar item, then the event loop
// until the user quits.

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>
#include <memory>
#include <thread>

#include "Vocalquill/App/menu_bar_item.hpp"
#include "Vocalquill/App/system_environment.hpp"
#include "Vocalquill/App/vocalquill_app.hpp"
#include "Vocalquill/Binding/Async.hpp"
#include "Vocalquill/Engines/leftovers.hpp"
#include "Vocalquill/Platform/Linux/qt_main_queue.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Platform/pasteboard.hpp"
#include "Vocalquill/Views/menu_bar_widget.hpp"
#include "Vocalquill/Views/settings_window.hpp"
#include "Vocalquill/Views/update_check_window.hpp"

using namespace vqapp;

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vocalquill"));
  QApplication::setQuitOnLastWindowClosed(false);
  setLogSink(std::make_shared<StandardLogSink>(StandardLogSink::defaultStoreFile()));

  auto mainQueue = std::make_shared<QtMainQueue>();
  setMainExecutor([mainQueue](std::function<void()> job) { mainQueue->async(std::move(job)); });

  auto environment = systemEnvironment(mainQueue);
  // What an earlier run left when it was killed mid-way (temporary copies, unpacked downloads, a
  // model set aside), off the main thread: a half-unpacked model takes a while to remove.
  std::thread([sources = ModelSources::from(*environment.defaults)] {
    try {
      const auto removed = leftovers::removeAll(sources);
      if (!removed.empty()) {
        Logger::app().info("Removed {} leftovers of interrupted work", removed.size());
      }
    } catch (...) {
      Logger::app().error("Leftovers of interrupted work could not all be removed");
    }
  }).detach();
  VocalquillApp app(environment);

  std::unique_ptr<SettingsWindow> settingsWindow;
  MenuBarItem::Actions actions;
  actions.openSettings = [&] {
    SettingsView view(
        *app.appState(),
        [&app](const std::optional<std::string>& key) { app.onApiKeyChanged(key); },
        [&app] { app.onPolishToggled(); }, [&app] { app.onSttProviderChanged(); },
        [&app] { app.onDictionaryScanned(); });
    settingsWindow = std::make_unique<SettingsWindow>(
        std::move(view), SettingsEnvironment::system(mainQueue, environment.defaults));
    settingsWindow->show();
    settingsWindow->raise();
    settingsWindow->activateWindow();
  };
  actions.checkForUpdates = [&app] {
    app.updater().checkForUpdates();
    UpdateCheckWindow::present(AppBundleInfo::main());
  };
  actions.quit = [] { QApplication::quit(); };

  // The menu-bar window: a popup at the tray icon, or a window of its own where the desktop has
  // no tray, so that its rows and commands stay reachable.
  QtPasteboard pasteboard;
  MenuBarWidget menuBarWindow(
      MenuBarView(*app.appState(), app.updater(), pasteboard,
                  MenuBarActions{actions.openSettings, actions.checkForUpdates, actions.quit}));
  actions.showWindow = [&menuBarWindow](const QRect& icon) {
    // The window keeps its own size: its fixed width and the height its rows need there.
    const QPoint cursor = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(cursor);
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    const QRect available =
        screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    menuBarWindow.move(popupPosition(icon, cursor, menuBarWindow.size(), available));
    menuBarWindow.show();
    menuBarWindow.raise();
    menuBarWindow.activateWindow();
  };
  MenuBarItem menuBarItem(app.appState(), actions);
  if (menuBarItem.isShown()) {
    menuBarWindow.setWindowFlags(Qt::Popup);
  } else {
    menuBarWindow.setStandalone(true);
    menuBarWindow.show();
  }

  const int status = QApplication::exec();
  // Quitting runs no teardown: leave every long-lived object to the process's end.
  std::_Exit(status);
}
