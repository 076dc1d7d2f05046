#pragma once

// What the settings window and its tabs are built on without a desktop, for the tests and the
// screenshot tool: settings and keychain in memory, queues run by hand, scripted permissions and
// accessibility, a URL opener that only records.

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include <QTabWidget>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_keychain.hpp"
#include "Vocalquill/Platform/Testing/recording_url_opener.hpp"
#include "Vocalquill/Platform/Testing/scripted_accessibility.hpp"
#include "Vocalquill/Platform/Testing/scripted_permissions.hpp"
#include "Vocalquill/Views/settings_window.hpp"

namespace vqapp::testing {

struct SettingsDoubles {
  // The doubles as a settings environment whose every exchange goes to `http`.
  SettingsEnvironment environment(std::shared_ptr<Http> http, ProviderOrigins origins = {}) const {
    SettingsEnvironment environment{main,     network,         defaults,
                                    keychain, std::move(http), std::move(origins)};
    environment.permissions = permissions;
    environment.accessibility = accessibility;
    environment.urlOpener = std::make_shared<RecordingUrlOpener>();
    return environment;
  }

  // Runs what the network queue holds, then what that handed to the main queue.
  void drain() const {
    network->runPending();
    main->runPending();
  }

  // A settings window on `environment`, open on the tab of `kind`; `page`, when given, builds
  // that tab in place of the application's own.
  std::unique_ptr<SettingsWindow> settingsWindow(SettingsEnvironment environment,
                                                 SettingsTabKind kind,
                                                 std::function<QWidget*()> page = {}) {
    SettingsTabBuilders builders = defaultSettingsTabBuilders();
    if (page) {
      builders[kind] = [page](const SettingsView&, const SettingsEnvironment&) { return page(); };
    }
    auto window =
        std::make_unique<SettingsWindow>(SettingsView(appState, nullptr, nullptr, nullptr, nullptr),
                                         std::move(environment), builders);
    const auto& kinds = window->shownKinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (kinds[i] == kind) window->tabWidget()->setCurrentIndex(static_cast<int>(i));
    }
    return window;
  }

  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
  std::shared_ptr<ManualQueue> network = std::make_shared<ManualQueue>();
  std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  std::shared_ptr<ScriptedPermissions> permissions = std::make_shared<ScriptedPermissions>();
  std::shared_ptr<ScriptedAccessibility> accessibility = std::make_shared<ScriptedAccessibility>();
  AppState appState;
};

}  // namespace vqapp::testing
