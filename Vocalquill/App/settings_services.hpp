#pragma once

// What a settings window of the application works with: the application's layers, one network
// queue that is never destroyed (a check still running at exit must not be joined), and the
// long-lived services of the general and dictionary tabs, made with the first window and kept
// for the process, so that a window opened again shows the downloads and scans under way.

#include <memory>

#include "Vocalquill/App/desktop_layers.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Views/settings_environment.hpp"

namespace vqapp {

SettingsEnvironment settingsServices(std::shared_ptr<Queue> main, const DesktopLayers& layers);

}  // namespace vqapp
