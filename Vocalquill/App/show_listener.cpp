#include "Vocalquill/App/show_listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFileSystemWatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "Vocalquill/App/private_folder.hpp"
#include "Vocalquill/Platform/log.hpp"

namespace vqapp {
namespace {

constexpr const char kShowRequest[] = "show\n";
constexpr const char kShownReply[] = "shown\n";
// Connections taken per turn of the event loop, so that a flood cannot hold the loop.
constexpr int kAcceptsPerTurn = 64;

std::string errorText(int error) { return std::strerror(error); }

bool sameUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

}  // namespace

struct ShowListener::Waiting {
  int fd = -1;
  std::string line;
  std::unique_ptr<QSocketNotifier> notifier;
  std::unique_ptr<QTimer> timer;
};

ShowListener::ShowListener(std::filesystem::path socket, std::function<void()> show,
                           Limits limits)
    : socket_(std::move(socket)),
      show_(std::move(show)),
      limits_(limits),
      context_(std::make_unique<QObject>()) {}

ShowListener::~ShowListener() {
  while (!waiting_.empty()) letGo(waiting_.front().get());
  watcher_.reset();
  notifier_.reset();
  if (listener_ >= 0) close(listener_);
}

int ShowListener::bind(std::string& problem) {
  if (socket_.native().size() > socketPathLimit()) {
    problem = "its path is too long for a socket";
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    problem = errorText(errno);
    return -1;
  }
  // What is there in its place (a socket a killed instance left, anything put there since) goes:
  // the folder is this user's alone, and no other instance of ours can be listening there.
  struct stat there {};
  if (lstat(socket_.c_str(), &there) == 0 && !S_ISDIR(there.st_mode)) unlink(socket_.c_str());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_.c_str(), socket_.native().size() + 1);
  struct stat bound {};
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 || lstat(socket_.c_str(), &bound) != 0) {
    problem = errorText(errno);
    close(fd);
    return -1;
  }
  device_ = bound.st_dev;
  inode_ = bound.st_ino;
  return fd;
}

bool ShowListener::listen(std::string& problem) {
  const int fd = bind(problem);
  if (fd < 0) return false;
  adopt(fd);
  // The folder is watched so that a socket file removed (a cleaner of old files, a user tidying
  // up) is made again at once; where the folder cannot be watched it is looked at now and then.
  watcher_ = std::make_unique<QFileSystemWatcher>();
  if (watcher_->addPath(QString::fromStdString(socket_.parent_path().string()))) {
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, context_.get(),
                     [this] { checkSocketFile(); });
  } else {
    auto* timer = new QTimer(context_.get());
    QObject::connect(timer, &QTimer::timeout, context_.get(), [this] { checkSocketFile(); });
    timer->start(std::chrono::seconds(10));
  }
  return true;
}

void ShowListener::adopt(int listener) {
  notifier_.reset();
  if (listener_ >= 0) close(listener_);
  listener_ = listener;
  paused_ = false;
  notifier_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, context_.get(),
                   [this] { acceptAll(); });
}

void ShowListener::acceptAll() {
  for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (paused_) {
        paused_ = false;
        Logger::app().info("Accepting requests for the window again on {}",
                           Public(socket_.string()));
      }
      welcome(fd);
      continue;
    }
    const int error = errno;
    if (error == EINTR || error == ECONNABORTED) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    pauseAccepting(error);
    return;
  }
}

// Out of descriptors (or memory): the pending connections stay queued, and accepting resumes
// after a pause instead of spinning, or giving up the socket.
void ShowListener::pauseAccepting(int error) {
  if (!paused_) {
    paused_ = true;
    Logger::app().error("Cannot accept a request for the window on {} ({}); trying again shortly",
                        Public(socket_.string()), Public(errorText(error)));
  }
  notifier_->setEnabled(false);
  QTimer::singleShot(limits_.outOfDescriptorsPause, context_.get(), [this] {
    if (!notifier_) return;
    notifier_->setEnabled(true);
    acceptAll();
  });
}

void ShowListener::welcome(int fd) {
  if (!sameUser(fd)) {
    Logger::app().error("Refused a request for the window from another user's process");
    close(fd);
    return;
  }
  if (waiting_.size() >= limits_.maxWaiting) {
    letGo(waiting_.front().get());
    countSilent(true);
  }
  auto waiting = std::make_unique<Waiting>();
  Waiting* raw = waiting.get();
  raw->fd = fd;
  raw->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(raw->notifier.get(), &QSocketNotifier::activated, context_.get(),
                   [this, raw] { read(raw); });
  raw->timer = std::make_unique<QTimer>();
  raw->timer->setSingleShot(true);
  QObject::connect(raw->timer.get(), &QTimer::timeout, context_.get(), [this, raw] {
    letGo(raw);
    countSilent(false);
  });
  raw->timer->start(limits_.requestPatience);
  waiting_.push_back(std::move(waiting));
  // A later start sends its request right after connecting: it is usually there already.
  read(raw);
}

void ShowListener::read(Waiting* waiting) {
  char buffer[kMaxLine];
  const ssize_t got =
      recv(waiting->fd, buffer, kMaxLine - waiting->line.size(), MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) {
    letGo(waiting);
    return;
  }
  waiting->line.append(buffer, static_cast<std::size_t>(got));
  const bool ended = waiting->line.find('\n') != std::string::npos;
  if (!ended && waiting->line.size() < kMaxLine) return;
  const int fd = waiting->fd;
  const bool asked = waiting->line == kShowRequest;
  waiting->fd = -1;  // kept open for the answer
  letGo(waiting);
  if (asked) {
    Logger::app().info("Another start of Vocalquill on this display: showing the window");
    show_();
    // Six bytes into an empty socket: they fit.
    (void)send(fd, kShownReply, std::strlen(kShownReply), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  close(fd);
}

void ShowListener::letGo(Waiting* waiting) {
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->get() != waiting) continue;
    auto held = std::move(*it);
    waiting_.erase(it);
    held->timer->stop();
    held->notifier->setEnabled(false);
    if (held->fd >= 0) close(held->fd);
    // Either may be the sender of the signal being handled now.
    held->notifier.release()->deleteLater();
    held->timer.release()->deleteLater();
    return;
  }
}

// Connections that asked for nothing are counted and logged once per burst, not one line each.
void ShowListener::countSilent(bool pushedOut) {
  if (silent_ == 0) {
    QTimer::singleShot(std::chrono::seconds(1), context_.get(), [this] {
      Logger::app().error(
          "Let go of {} connections to {} that sent no request ({} of them to make room for "
          "newer ones)",
          silent_, Public(socket_.string()), pushedOut_);
      silent_ = 0;
      pushedOut_ = 0;
    });
  }
  ++silent_;
  if (pushedOut) ++pushedOut_;
}

void ShowListener::checkSocketFile() {
  struct stat there {};
  if (lstat(socket_.c_str(), &there) == 0 && there.st_dev == device_ && there.st_ino == inode_) {
    return;
  }
  std::string problem;
  const int fd = bind(problem);
  if (fd < 0) {
    if (!rebindFailed_) {
      rebindFailed_ = true;
      Logger::app().error("The socket {} was removed and cannot be made again ({})",
                          Public(socket_.string()), Public(problem));
    }
    return;
  }
  rebindFailed_ = false;
  adopt(fd);
  Logger::app().error("The socket {} was removed; made it again", Public(socket_.string()));
}

}  // namespace vqapp
