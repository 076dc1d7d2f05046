#pragma once

// The running Vocalquill's end of the local socket through which a later start asks it to show
// its window. It must keep answering whatever comes at it: a flood of connections that say
// nothing is let go of (only a few wait at a time, each for a short while), running out of file
// descriptors only pauses it, and a socket file removed from under it is made again. Each of
// these is logged. Only processes of the same user are heard.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <string>

class QFileSystemWatcher;
class QObject;
class QSocketNotifier;
class QTimer;

namespace vqapp {

class ShowListener {
 public:
  struct Limits {
    // Connections waiting for their request at once; a newer one pushes out the oldest.
    std::size_t maxWaiting = 8;
    // How long a connection may take to send its request.
    std::chrono::milliseconds requestPatience{2000};
    // How long accepting pauses when the process is out of file descriptors.
    std::chrono::milliseconds outOfDescriptorsPause{250};
  };

  // Runs `show` on the Qt event loop's thread for each request. Needs a QCoreApplication.
  ShowListener(std::filesystem::path socket, std::function<void()> show, Limits limits);
  ~ShowListener();
  ShowListener(const ShowListener&) = delete;
  ShowListener& operator=(const ShowListener&) = delete;

  // Binds the socket (replacing a socket file a killed instance left) and listens; false with
  // `problem` set when it cannot.
  bool listen(std::string& problem);

  // A request is one short line.
  static constexpr std::size_t kMaxLine = 16;

 private:
  struct Waiting;
  int bind(std::string& problem);
  void adopt(int listener);
  void acceptAll();
  void pauseAccepting(int error);
  void welcome(int fd);
  void read(Waiting* waiting);
  void letGo(Waiting* waiting);
  void checkSocketFile();
  void countSilent(bool pushedOut);

  std::filesystem::path socket_;
  std::function<void()> show_;
  Limits limits_;
  std::unique_ptr<QObject> context_;
  int listener_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QFileSystemWatcher> watcher_;
  std::list<std::unique_ptr<Waiting>> waiting_;
  bool paused_ = false;
  bool rebindFailed_ = false;
  std::size_t silent_ = 0;
  std::size_t pushedOut_ = 0;
};

}  // namespace vqapp
