// The program entry: one instance per user and display (a later start shows the running one's
// window and leaves), the Qt application, the platform layers of this desktop (see
// system_environment.hpp), the application value and its menu-bar item, then the event loop
// until the user quits.

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "Vocalquill/App/desktop_layers.hpp"
#include "Vocalquill/App/menu_bar_item.hpp"
#include "Vocalquill/App/settings_services.hpp"
#include "Vocalquill/App/single_instance.hpp"
#include "Vocalquill/App/system_environment.hpp"
#include "Vocalquill/App/vocalquill_app.hpp"
#include "Vocalquill/Binding/Async.hpp"
#include "Vocalquill/Engines/leftovers.hpp"
#include "Vocalquill/Platform/Linux/qt_main_queue.hpp"
#include "Vocalquill/Platform/Linux/qt_pasteboard.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Platform/pasteboard.hpp"
#include "Vocalquill/Views/menu_bar_widget.hpp"
#include "Vocalquill/Views/settings_window.hpp"
#include "Vocalquill/Views/update_check_window.hpp"

using namespace vqapp;

namespace {

// A later start: the running instance is asked to show its window, and the user who started this
// one is told, on the terminal it was started from, what became of the start.
int showRunningInstance(const SingleInstance& instance) {
  const auto pid = instance.holder();
  const std::string where = "on this display (" + instance.display() +
                            (pid ? ", process " + std::to_string(*pid) : std::string()) + ")";
  if (instance.askToShow(SingleInstance::kAskPatience)) {
    std::fprintf(stderr, "Vocalquill is already running %s: its window is shown.\n", where.c_str());
    return EXIT_SUCCESS;
  }
  std::fprintf(stderr,
               "Vocalquill is already running %s but did not answer: its window could not be "
               "shown.\n",
               where.c_str());
  return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: a second instance would hear every press of the key again.
  const auto instance = SingleInstance::forThisDisplay();
  if (instance->role() == SingleInstance::Role::later) return showRunningInstance(*instance);

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vocalquill"));
  QApplication::setQuitOnLastWindowClosed(false);
  setLogSink(std::make_shared<StandardLogSink>(StandardLogSink::defaultStoreFile()));
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    // `make run` without a display: the user would otherwise wait for a window that never comes.
    const auto unset = [](const char* name) {
      const char* value = std::getenv(name);
      return value == nullptr || *value == '\0';
    };
    const bool noDisplay = unset("DISPLAY") && unset("WAYLAND_DISPLAY");
    Logger::app().info("Vocalquill runs offscreen, with no window{}",
                       Public(noDisplay ? std::string(": no display was found") : std::string()));
  }
  if (instance->role() == SingleInstance::Role::unguarded) {
    Logger::app().error(
        "Cannot make sure Vocalquill runs once on this display: {}; starting anyway",
        Public(instance->problem()));
  }

  auto mainQueue = std::make_shared<QtMainQueue>();
  setMainExecutor([mainQueue](std::function<void()> job) { mainQueue->async(std::move(job)); });

  const auto layers = desktopLayers();
  auto environment = systemEnvironment(mainQueue, layers);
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

  SettingsWindowOpener settingsWindow([&]() -> QWidget* {
    SettingsView view(
        *app.appState(),
        [&app](const std::optional<std::string>& key) { app.onApiKeyChanged(key); },
        [&app] { app.onPolishToggled(); }, [&app] { app.onSttProviderChanged(); },
        [&app] { app.onDictionaryScanned(); });
    return new SettingsWindow(std::move(view), settingsServices(mainQueue, layers));
  });
  MenuBarItem::Actions actions;
  actions.openSettings = [&settingsWindow] { settingsWindow.open(); };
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
  // What a later start on this display asks for.
  instance->answer([&menuBarItem, &menuBarWindow] {
    if (menuBarItem.isShown()) {
      menuBarItem.showWindow();
      return;
    }
    menuBarWindow.showNormal();
    menuBarWindow.raise();
    menuBarWindow.activateWindow();
  });

  const int status = QApplication::exec();
  // What we hold on the clipboard for the user goes on with the desktop's clipboard manager.
  // Beyond that, quitting runs no teardown: leave every long-lived object to the process's end.
  app.quitting();
  std::_Exit(status);
}
