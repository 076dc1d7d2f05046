#pragma once

#include "Vocalquill/Platform/updater.hpp"

namespace vqapp {

// Holds the update controller for the life of the application, on the main thread.
class UpdaterService {
 public:
  UpdaterService() = default;
  Updater& controller() { return controller_; }
  // The menu-bar window's "check for updates" action.
  void checkForUpdates() { controller_.checkForUpdates(); }

 private:
  Updater controller_;
};

}  // namespace vqapp
