#include "Vocalquill/App/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Vocalquill/Platform/log.hpp"

namespace vqapp {
namespace {

namespace fs = std::filesystem;

constexpr const char* kShowRequest = "show\n";
constexpr const char* kShownReply = "shown\n";
// A request or a reply is one short line; anything longer is neither.
constexpr qint64 kMaxLine = 16;
// Longer display names are replaced by their hash, so that the socket's path stays short.
constexpr std::size_t kMaxKey = 48;

std::string escaped(std::string_view text) {
  return QUrl::toPercentEncoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())))
      .toStdString();
}

std::string hashed(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (const unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "h";
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(hash >> shift) & 0xF];
  return out;
}

std::string errorText(int error) { return std::strerror(error); }

// The user's own folder that nobody else may enter: where a lock and a socket can be trusted.
bool privateFolder(const fs::path& folder, bool followLinks) {
  struct stat info {};
  const int result = followLinks ? stat(folder.c_str(), &info) : lstat(folder.c_str(), &info);
  return result == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

constexpr std::size_t kSocketPathLimit = sizeof(sockaddr_un{}.sun_path) - 1;

fs::path lockPath(const fs::path& folder, const std::string& key) {
  return folder / ("vocalquill-" + key + ".lock");
}
fs::path socketPath(const fs::path& folder, const std::string& key) {
  return folder / ("vocalquill-" + key + ".socket");
}

// $XDG_RUNTIME_DIR when it is the user's private folder and short enough for a socket's path;
// else /tmp/vocalquill-<uid>, made private to the user (and refused when it is anyone else's).
std::optional<fs::path> runtimeFolder(const std::string& key, std::string& problem) {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
    const fs::path folder(xdg);
    if (folder.is_absolute() && privateFolder(folder, true) &&
        socketPath(folder, key).native().size() <= kSocketPathLimit) {
      return folder;
    }
  }
  const fs::path fallback = fs::path("/tmp") / ("vocalquill-" + std::to_string(geteuid()));
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = "the folder " + fallback.string() + " cannot be made: " + errorText(errno);
    return std::nullopt;
  }
  if (!privateFolder(fallback, false)) {
    problem = fallback.string() + " is not a folder of this user's alone";
    return std::nullopt;
  }
  return fallback;
}

// Only this user's processes may ask for the window. The folder is private already; this holds
// even where someone made it otherwise.
bool sameUser(qintptr descriptor) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         peer.uid == geteuid();
}

}  // namespace

std::string instanceKey(std::string_view x11Display, std::string_view waylandDisplay) {
  std::string key;
  if (!x11Display.empty()) {
    // [host]:number[.screen]; the screen does not matter (one key listener hears them all), and
    // "unix" is the local host written out.
    const auto colon = x11Display.rfind(':');
    std::string_view host = colon == std::string_view::npos ? "" : x11Display.substr(0, colon);
    std::string_view number =
        colon == std::string_view::npos ? x11Display : x11Display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (host == "unix") host = "";
    key = "x11-" + (host.empty() ? "" : escaped(host) + "-") + escaped(number);
  } else if (!waylandDisplay.empty()) {
    key = "wayland-" + escaped(waylandDisplay);
  } else {
    key = "nodisplay";
  }
  return key.size() > kMaxKey ? hashed(key) : key;
}

std::unique_ptr<SingleInstance> SingleInstance::forThisDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string key = instanceKey(x11 ? x11 : "", wayland ? wayland : "");
  std::string problem;
  std::unique_ptr<SingleInstance> instance;
  if (auto folder = runtimeFolder(key, problem)) {
    instance = in(*folder, key);
  } else {
    instance.reset(new SingleInstance());
    instance->problem_ = problem;
  }
  if (x11 != nullptr && *x11 != '\0') {
    instance->display_ = x11;
  } else if (wayland != nullptr && *wayland != '\0') {
    instance->display_ = wayland;
  } else {
    instance->display_ = "no display";
  }
  return instance;
}

std::unique_ptr<SingleInstance> SingleInstance::in(const fs::path& folder, const std::string& key) {
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->lock_ = lockPath(folder, key);
  instance->socket_ = socketPath(folder, key);
  instance->display_ = key;
  instance->take();
  return instance;
}

SingleInstance::~SingleInstance() {
  server_.reset();
  if (lockFd_ >= 0) close(lockFd_);
}

void SingleInstance::take() {
  const int fd = open(lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    problem_ = "the lock " + lock_.string() + " cannot be opened: " + errorText(errno);
    return;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    problem_ = lock_.string() + " is not a lock file of this user's";
    close(fd);
    return;
  }
  // The system lets go of the lock when the process ends, however it ends: a killed instance
  // leaves nothing that could stop the next start.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) {
      role_ = Role::later;
    } else {
      problem_ = "the lock " + lock_.string() + " cannot be taken: " + errorText(error);
    }
    return;
  }
  lockFd_ = fd;
  role_ = Role::first;
  // The holder's process id, for the words of later starts.
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    Logger::app().error("The lock file {} could not say which process holds it",
                        Public(lock_.string()));
  }
}

std::optional<long> SingleInstance::holder() const {
  const int fd = open(lock_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char text[24] = {};
  const ssize_t read = pread(fd, text, sizeof text - 1, 0);
  close(fd);
  if (read <= 0) return std::nullopt;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || pid <= 0) return std::nullopt;
  return pid;
}

bool SingleInstance::answer(std::function<void()> show) {
  if (role_ != Role::first) return false;
  const QString path = QString::fromStdString(socket_.string());
  // A socket left by an instance that was killed; no other can be listening while we hold the
  // lock.
  QLocalServer::removeServer(path);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    Logger::app().error("Later starts cannot reach this one: {} cannot listen ({})",
                        Public(socket_.string()), Public(server_->errorString().toStdString()));
    server_.reset();
    return false;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, [this, show = std::move(show)] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      if (!sameUser(socket->socketDescriptor())) {
        Logger::app().error("Refused a request for the window from another user's process");
        socket->abort();
        continue;
      }
      socket->setReadBufferSize(kMaxLine);
      // A client that connects and says nothing is let go.
      QTimer::singleShot(kRequestPatience, socket, [socket] { socket->abort(); });
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, show] {
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() >= kMaxLine) socket->abort();
          return;
        }
        const QByteArray line = socket->readLine(kMaxLine);
        if (line == kShowRequest) {
          Logger::app().info("Another start of Vocalquill on this display: showing the window");
          show();
          socket->write(kShownReply);
        }
        socket->disconnectFromServer();
      });
    }
  });
  return true;
}

bool SingleInstance::askToShow(std::chrono::milliseconds patience) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + patience;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& path = socket_.native();
  if (path.size() > kSocketPathLimit) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  // The running instance may still be starting: until it listens, the socket is missing or
  // refuses.
  int fd = -1;
  while (true) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    close(fd);
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::size_t requestSize = std::strlen(kShowRequest);
  bool shown =
      send(fd, kShowRequest, requestSize, MSG_NOSIGNAL) == static_cast<ssize_t>(requestSize);
  std::string reply;
  while (shown && reply.find('\n') == std::string::npos &&
         reply.size() < static_cast<std::size_t>(kMaxLine)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    const int polled = left > 0 ? poll(&ready, 1, static_cast<int>(left)) : 0;
    if (polled < 0 && errno == EINTR) continue;
    char buffer[kMaxLine];
    const ssize_t got = polled > 0 ? read(fd, buffer, sizeof buffer - reply.size()) : -1;
    if (got <= 0) {
      shown = false;
    } else {
      reply.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  return shown && reply == kShownReply;
}

}  // namespace vqapp
