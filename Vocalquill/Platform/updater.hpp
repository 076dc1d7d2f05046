#pragma once

// The software-update controller. Linux installs come from the distribution's package manager,
// so there is no update framework to drive: the controller is a holder whose check action
// records that a check was asked for.

namespace vqapp {

class Updater {
 public:
  // Created with the updater started and no delegates.
  Updater();
  bool isStarted() const { return started_; }
  // The menu's "check for updates" action.
  void checkForUpdates();

 private:
  bool started_ = false;
};

}  // namespace vqapp
