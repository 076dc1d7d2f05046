#pragma once

// One running Vocalquill per user and display: two would each hear every press of the key, and
// every dictation would be pasted twice. On an X display the X server itself arbitrates: the
// first start claims a selection named after the user (X11InstanceClaim), which the server takes
// back when the process ends, however it ends, and which does not depend on the environment the
// program was started with (a login item, a terminal of another session). Without a reachable X
// display a file lock does the same in the user's private folder. A later start finds the claim
// or the lock held, asks the running one to show its menu-bar window through a local socket
// (whose place the running one announces on its claim), and leaves.
//
// "Display" is the X display the key is heard on ($DISPLAY without its screen number, so ":1"
// and ":1.0" are one), else the Wayland display, else none. Instances on other displays, or of
// other users, do not meet.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vqapp {

class ShowListener;
class X11InstanceClaim;

// The display part of the names: "x11-1" for ":1" or ":1.0", "x11-host-10" for "host:10.0",
// "wayland-wayland-0", or "nodisplay"; characters a file name should not hold are written as
// %XX, and a very long name is replaced by its hash.
std::string instanceKey(std::string_view x11Display, std::string_view waylandDisplay);

// The name of the selection that marks the running instance of user `uid` on an X display.
std::string instanceSelection(unsigned uid);

class SingleInstance {
 public:
  enum class Role {
    first,      // this process holds the claim or the lock: it is the running instance
    later,      // another process holds it
    unguarded,  // no claim or lock could be taken or looked at; the process runs on without one
  };

  // For this process's user and display, from the environment.
  static std::unique_ptr<SingleInstance> forThisDisplay();
  // With a file lock in `folder` (which must be the user's own, not readable by others), under
  // `key`.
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
  // The lock file, where a file lock is the guard (empty on an X display).
  const std::filesystem::path& lockFile() const { return lock_; }
  // Where the running instance answers: its own socket, or for a later start the one the running
  // instance announced.
  const std::filesystem::path& socketFile() const { return socket_; }

  // The first instance: answers later starts on the socket, running `show` on the Qt event
  // loop's thread for each that asks. Needs a QCoreApplication. False when the socket cannot
  // listen (the claim still keeps later starts out; they are then told nobody answered).
  bool answer(std::function<void()> show);

  // A later start: asks the running instance to show its window, waiting at most `patience` for
  // it to listen and answer. True once it says it did. Only a socket of this user's, in a
  // private folder of theirs, with a process of this user's at the other end, is asked.
  bool askToShow(std::chrono::milliseconds patience) const;
  // The running instance's process id, as it announced it.
  std::optional<long> holder() const;

  // How long a later start waits for the running instance, and how long the running instance
  // waits for a request once connected.
  static constexpr std::chrono::milliseconds kAskPatience{10000};
  static constexpr std::chrono::milliseconds kRequestPatience{2000};

 private:
  SingleInstance();
  void take();
  bool onX11(const std::string& display, const std::string& key);

  Role role_ = Role::unguarded;
  std::string problem_;
  std::string display_;
  // Why the socket is where it is, when not in $XDG_RUNTIME_DIR.
  std::string folderNote_;
  std::filesystem::path lock_;
  std::filesystem::path socket_;
  std::optional<long> holder_;
  int lockFd_ = -1;
  std::unique_ptr<X11InstanceClaim> claim_;
  std::unique_ptr<ShowListener> listener_;
};

}  // namespace vqapp
