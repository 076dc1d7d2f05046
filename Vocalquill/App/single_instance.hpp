#pragma once

// One running Vocalquill per user and display: two would each hear every press of the key, and
// every dictation would be pasted twice. The first start on a display takes a lock (a file lock,
// which the system lets go of when the process ends, however it ends, so a killed instance never
// stops the next start) and answers on a local socket beside it; a later start finds the lock
// held, asks the running one to show its menu-bar window, and leaves.
//
// "Display" is the X display the key is heard on ($DISPLAY without its screen number, so ":1"
// and ":1.0" are one), else the Wayland display, else none. Instances on other displays, or of
// other users, do not meet: the lock and the socket live in the user's runtime folder
// ($XDG_RUNTIME_DIR, or a private folder of the user's own under /tmp where that is unset or
// unusable), named after the display.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QLocalServer;

namespace vqapp {

// The display part of the names: "x11-1" for ":1" or ":1.0", "x11-host-10" for "host:10.0",
// "wayland-wayland-0", or "nodisplay"; characters a file name should not hold are written as
// %XX, and a very long name is replaced by its hash.
std::string instanceKey(std::string_view x11Display, std::string_view waylandDisplay);

class SingleInstance {
 public:
  enum class Role {
    first,      // this process holds the lock: it is the running instance
    later,      // another process holds it
    unguarded,  // no lock could be taken or looked at; the process runs on without one
  };

  // For this process's user and display, from the environment.
  static std::unique_ptr<SingleInstance> forThisDisplay();
  // In `folder` (which must be the user's own, not readable by others), under `key`.
  static std::unique_ptr<SingleInstance> in(const std::filesystem::path& folder,
                                            const std::string& key);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }
  // Why the process runs unguarded.
  const std::string& problem() const { return problem_; }
  // The display as the user knows it (":1"), for messages.
  const std::string& display() const { return display_; }
  const std::filesystem::path& lockFile() const { return lock_; }
  const std::filesystem::path& socketFile() const { return socket_; }

  // The first instance: answers later starts on the socket, running `show` on the Qt event
  // loop's thread for each that asks. Needs a QCoreApplication. False when the socket cannot
  // listen (the lock still keeps later starts out; they are then told nobody answered).
  bool answer(std::function<void()> show);

  // A later start: asks the running instance to show its window, waiting at most `patience` for
  // it to listen and answer. True once it says it did.
  bool askToShow(std::chrono::milliseconds patience) const;
  // The running instance's process id, as its lock file says.
  std::optional<long> holder() const;

  // How long a later start waits for the running instance, and how long the running instance
  // waits for a request once connected.
  static constexpr std::chrono::milliseconds kAskPatience{10000};
  static constexpr std::chrono::milliseconds kRequestPatience{2000};

 private:
  SingleInstance() = default;
  void take();

  Role role_ = Role::unguarded;
  std::string problem_;
  std::string display_;
  std::filesystem::path lock_;
  std::filesystem::path socket_;
  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace vqapp
