#include "Vocalquill/App/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Vocalquill/App/private_folder.hpp"
#include "Vocalquill/App/show_listener.hpp"
#include "Vocalquill/App/x11_instance_claim.hpp"
#include "Vocalquill/Platform/log.hpp"

namespace vqapp {
namespace {

namespace fs = std::filesystem;

constexpr const char* kShowRequest = "show\n";
constexpr const char* kShownReply = "shown\n";
// A request or a reply is one short line; anything longer is neither.
constexpr qint64 kMaxLine = 16;
// How long accepting pauses when the process has run out of file descriptors.
constexpr std::chrono::milliseconds kOutOfDescriptorsPause{250};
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

fs::path lockPath(const fs::path& folder, const std::string& key) {
  return folder / ("vocalquill-" + key + ".lock");
}
std::string socketName(const std::string& key) { return "vocalquill-" + key + ".socket"; }

// How long a start waits for the X server to hand out (or refuse) the claim.
constexpr std::chrono::milliseconds kClaimPatience{10000};

// What the running instance announces on its claim: its process id and its socket, a line each.
std::string announcement(const fs::path& socket) {
  return std::to_string(getpid()) + "\n" + socket.string() + "\n";
}

std::optional<long> processId(std::string_view text) {
  const std::string line(text.substr(0, std::min<std::size_t>(text.find('\n'), 20)));
  char* end = nullptr;
  const long pid = std::strtol(line.c_str(), &end, 10);
  if (end == line.c_str() || *end != '\0' || pid <= 0) return std::nullopt;
  return pid;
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

std::string instanceSelection(unsigned uid) {
  return "_VOCALQUILL_INSTANCE_" + std::to_string(uid);
}

SingleInstance::SingleInstance() = default;

std::unique_ptr<SingleInstance> SingleInstance::forThisDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string key = instanceKey(x11 ? x11 : "", wayland ? wayland : "");
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  if (x11 != nullptr && *x11 != '\0') {
    instance->display_ = x11;
  } else if (wayland != nullptr && *wayland != '\0') {
    instance->display_ = wayland;
  } else {
    instance->display_ = "no display";
  }
  if (x11 != nullptr && *x11 != '\0' && instance->onX11(x11, key)) return instance;

  // No X server to ask: a lock in the private folder.
  std::string problem;
  if (auto folder = socketFolder(socketName(key), problem)) {
    instance->lock_ = lockPath(folder->folder, key);
    instance->socket_ = folder->folder / socketName(key);
    instance->folderNote_ = folder->note;
    instance->take();
  } else {
    instance->problem_ = problem;
  }
  return instance;
}

bool SingleInstance::onX11(const std::string& display, const std::string& key) {
  std::string problem;
  auto folder = socketFolder(socketName(key), problem);
  if (folder) {
    socket_ = folder->folder / socketName(key);
    folderNote_ = folder->note;
  } else {
    folderNote_ = problem;
  }
  claim_ = X11InstanceClaim::claim(display, instanceSelection(geteuid()), announcement(socket_),
                                   kClaimPatience);
  const auto outcome = claim_->outcome();
  if (outcome == X11InstanceClaim::Outcome::owner) {
    role_ = Role::first;
    return true;
  }
  // A folder made for this start alone serves nobody else.
  if (folder && folder->fresh) rmdir(folder->folder.c_str());
  if (outcome == X11InstanceClaim::Outcome::taken) {
    role_ = Role::later;
    // Where the running instance says it answers; looked at before it is asked.
    const std::string& text = claim_->ownerText();
    holder_ = processId(text);
    const auto lineEnd = text.find('\n');
    const auto pathEnd = lineEnd == std::string::npos ? lineEnd : text.find('\n', lineEnd + 1);
    socket_ = lineEnd == std::string::npos || pathEnd == std::string::npos
                  ? fs::path()
                  : fs::path(text.substr(lineEnd + 1, pathEnd - lineEnd - 1));
    claim_.reset();
    return true;
  }
  problem_ = claim_->problem();
  claim_.reset();
  socket_.clear();
  folderNote_.clear();
  return false;
}

std::unique_ptr<SingleInstance> SingleInstance::in(const fs::path& folder, const std::string& key) {
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->lock_ = lockPath(folder, key);
  instance->socket_ = folder / socketName(key);
  instance->display_ = key;
  instance->take();
  return instance;
}

SingleInstance::~SingleInstance() {
  listener_.reset();
  claim_.reset();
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
  const std::string text = announcement(socket_);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) < 0) {
    Logger::app().error("The lock file {} could not say which process holds it",
                        Public(lock_.string()));
  }
}

std::optional<long> SingleInstance::holder() const {
  if (holder_ || lock_.empty()) return holder_;
  const int fd = open(lock_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  char text[24] = {};
  const ssize_t read = pread(fd, text, sizeof text - 1, 0);
  close(fd);
  if (read <= 0) return std::nullopt;
  return processId(std::string_view(text, static_cast<std::size_t>(read)));
}

bool SingleInstance::answer(std::function<void()> show) {
  if (role_ != Role::first) return false;
  if (!folderNote_.empty()) {
    Logger::app().info("Later starts reach this one through {}: {}", Public(socket_.string()),
                       Public(folderNote_));
  }
  if (claim_) {
    claim_->watch([display = display_] {
      Logger::app().error(
          "Another program took the mark of the running Vocalquill on the display {}: a later "
          "start there may run a second one",
          Public(display));
    });
  }
  if (socket_.empty()) {
    Logger::app().error("Later starts cannot reach this one: there is no private folder for its "
                        "socket");
    return false;
  }
  listener_ = std::make_unique<ShowListener>(
      socket_, std::move(show), ShowListener::Limits{8, kRequestPatience, kOutOfDescriptorsPause});
  std::string problem;
  if (!listener_->listen(problem)) {
    Logger::app().error("Later starts cannot reach this one: {} cannot listen ({})",
                        Public(socket_.string()), Public(problem));
    listener_.reset();
    return false;
  }
  return true;
}

bool SingleInstance::askToShow(std::chrono::milliseconds patience) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + patience;
  const std::string& path = socket_.native();
  if (path.empty() || path.size() > socketPathLimit()) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  // The running instance may still be starting: until it listens, the socket is missing or
  // refuses. Only a socket of this user's, in a folder of this user's alone, is tried.
  int fd = -1;
  while (true) {
    if (isOwnSocketInPrivateFolder(socket_)) {
      fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
      close(fd);
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Whoever listens there must be this user's.
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
    close(fd);
    return false;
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
