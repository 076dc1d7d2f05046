/*
 * Keeps a started flag and answers an update request with a log line only.
 */
#include "Vocalquill/Platform/updater.hpp"

#include "Vocalquill/Platform/log.hpp"

namespace vqapp {

Updater::Updater() : started_(true) {}

void Updater::checkForUpdates() {
  Logger::app().info("update check requested; updates come from the system package manager");
}

}  // namespace vqapp
