#include "Vocalquill/Platform/Common/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace vqapp {

namespace {

std::string describe(int err) { return std::strerror(err); }

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool isRunning(pid_t pid) {
  if (pid == ::getpid()) return true;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string randomPart() {
  unsigned char bytes[kTemporaryRandomLength / 2];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled < sizeof bytes) {
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// Tries new names of `kind` until `create` makes one that did not exist: another writer may have
// taken a name a moment before.
template <class Create>
bool createUnderNewName(const std::filesystem::path& folder, const TemporaryName& kind,
                        std::filesystem::path& created, Create create) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    created = folder / temporaryName(kind);
    if (create(created)) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

std::string temporaryName(const TemporaryName& kind) {
  return kind.prefix + std::to_string(::getpid()) + "-" + randomPart() + kind.suffix;
}

std::optional<pid_t> temporaryNameWriter(std::string_view name, const TemporaryName& kind) {
  if (name.size() < kind.prefix.size() + kind.suffix.size() || !name.starts_with(kind.prefix) ||
      !name.ends_with(kind.suffix)) {
    return std::nullopt;
  }
  const std::string_view middle =
      name.substr(kind.prefix.size(), name.size() - kind.prefix.size() - kind.suffix.size());
  // "<pid>-<random>": the pid in decimal as to_string writes it, without a sign or leading zero.
  const auto dash = middle.find('-');
  if (dash == std::string_view::npos || dash == 0 || middle[0] == '0') return std::nullopt;
  const std::string_view pidText = middle.substr(0, dash);
  const std::string_view random = middle.substr(dash + 1);
  if (random.size() != kTemporaryRandomLength ||
      !std::all_of(random.begin(), random.end(), isLowerHex)) {
    return std::nullopt;
  }
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  if (ec != std::errc() || end != pidText.data() + pidText.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

int createTemporaryFile(const std::filesystem::path& folder, const TemporaryName& kind, mode_t mode,
                        std::filesystem::path& created) {
  int fd = -1;
  createUnderNewName(folder, kind, created, [&](const std::filesystem::path& path) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    return fd >= 0;
  });
  return fd;
}

std::optional<std::filesystem::path> createTemporaryFolder(const std::filesystem::path& folder,
                                                           const TemporaryName& kind) {
  std::filesystem::path created;
  if (!createUnderNewName(folder, kind, created, [](const std::filesystem::path& path) {
        return ::mkdir(path.c_str(), 0700) == 0;
      })) {
    return std::nullopt;
  }
  return created;
}

TemporaryName atomicCopyName(const std::filesystem::path& target) {
  return {"." + target.filename().string() + ".tmp-", "", TemporaryItem::file};
}

std::variant<std::filesystem::path, std::string> linkEnd(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st {};
    // Nothing there, or nothing that can be looked at: that is where the chain ends, and
    // whoever opens it hears why.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::error_code error;
    const std::filesystem::path next = std::filesystem::read_symlink(current, error);
    if (error) return error.message();
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::string("its links lead round in a loop");
}

std::string linkToNothing(const std::filesystem::path& end) {
  return "it is a link to " + end.string() + ", where there is nothing";
}

int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails the same way when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

bool isStaleTemporary(const std::filesystem::path& item, const TemporaryName& kind) {
  const auto writer = temporaryNameWriter(item.filename().string(), kind);
  if (!writer) return false;
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return false;
  // A folder where our writer makes files (or the other way round) is the user's, whatever its
  // name; so is a link, which none of our writers makes.
  const bool itsKind = kind.item == TemporaryItem::file ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
  if (!itsKind) return false;
  if (!isRunning(*writer)) return true;
  const auto changed = std::chrono::system_clock::from_time_t(st.st_mtime);
  return std::chrono::system_clock::now() - changed > kTemporaryItemLifetime;
}

std::vector<std::string> removeStaleTemporaries(const std::filesystem::path& folder,
                                                const std::vector<TemporaryName>& kinds) {
  std::vector<std::filesystem::path> stale;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    for (const auto& kind : kinds) {
      if (isStaleTemporary(it->path(), kind)) {
        stale.push_back(it->path());
        break;
      }
    }
  }
  std::vector<std::string> removed;
  for (const auto& path : stale) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    if (!ignored) removed.push_back(path.filename().string());
  }
  return removed;
}

std::optional<std::string> replaceFileAtomically(const std::filesystem::path& target,
                                                 std::string_view content, mode_t mode,
                                                 const BeforeReplace& beforeReplace,
                                                 FileId* written) {
  // A linked file stays linked (dotfiles kept elsewhere and linked in): what is replaced is the
  // file at the end of the links, never the link.
  const auto ending = linkEnd(target);
  if (const auto* why = std::get_if<std::string>(&ending)) return *why;
  const std::filesystem::path end = std::get<std::filesystem::path>(ending);
  if (end != target) {
    struct stat st {};
    if (::lstat(end.c_str(), &st) != 0) {
      return errno == ENOENT ? linkToNothing(end) : describe(errno);
    }
  }
  const std::filesystem::path folder =
      end.parent_path().empty() ? std::filesystem::path(".") : end.parent_path();
  // Hidden, beside the file it replaces, so the rename never crosses file systems.
  std::filesystem::path name;
  const int fd = createTemporaryFile(folder, atomicCopyName(end), mode, name);
  if (fd < 0) return describe(errno);
  const auto fail = [&](int err) -> std::optional<std::string> {
    ::close(fd);
    ::unlink(name.c_str());
    return describe(err);
  };
  // The mode is set again past the process's file-creation mask.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (!writeAll(fd, content)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    return describe(err);
  }
  if (beforeReplace) {
    if (auto refused = beforeReplace(end)) {
      ::unlink(name.c_str());
      return refused;
    }
  }
  if (::rename(name.c_str(), end.c_str()) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    return describe(err);
  }
  // The rename itself is durable only once the folder's entry is on disk.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  if (written != nullptr) *written = FileId{st.st_dev, st.st_ino};
  return std::nullopt;
}

}  // namespace vqapp
