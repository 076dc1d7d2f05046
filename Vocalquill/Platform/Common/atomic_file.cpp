#include "Vocalquill/Platform/Common/atomic_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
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

bool isAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The middle of a temporary name: the writer's process id, or none for a name without one.
struct Middle {
  bool matches = false;
  std::optional<pid_t> writer;
};

Middle readMiddle(std::string_view middle) {
  if (middle.size() == 6 && std::all_of(middle.begin(), middle.end(), isAlphanumeric)) {
    return {true, std::nullopt};
  }
  const auto split = middle.find_first_of("-.");
  if (split == std::string_view::npos) return {};
  const auto pidText = middle.substr(0, split);
  const auto rest = middle.substr(split + 1);
  const bool restMatches =
      middle[split] == '-'
          ? rest.size() == 6 && std::all_of(rest.begin(), rest.end(), isAlphanumeric)
          : allDigits(rest);
  if (!allDigits(pidText) || !restMatches) return {};
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(pidText.data(), pidText.data() + pidText.size(), pid);
  if (ec != std::errc() || end != pidText.data() + pidText.size() || pid <= 0) return {};
  return {true, pid};
}

bool isRunning(pid_t pid) {
  if (pid == ::getpid()) return true;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::string temporaryPrefix(std::string_view prefix) {
  return std::string(prefix) + std::to_string(::getpid()) + "-";
}

bool isStaleTemporary(const std::filesystem::path& item, const TemporaryName& kind) {
  const std::string name = item.filename().string();
  if (name.size() < kind.prefix.size() + kind.suffix.size() || !name.starts_with(kind.prefix) ||
      !name.ends_with(kind.suffix)) {
    return false;
  }
  const Middle middle = readMiddle(std::string_view(name).substr(
      kind.prefix.size(), name.size() - kind.prefix.size() - kind.suffix.size()));
  if (!middle.matches) return false;
  if (middle.writer && !isRunning(*middle.writer)) return true;
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) return false;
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
    // Links are removed as links, never followed.
    std::filesystem::remove_all(path, ignored);
    if (!ignored) removed.push_back(path.filename().string());
  }
  return removed;
}

std::optional<std::string> replaceFileAtomically(const std::filesystem::path& target,
                                                 std::string_view content, mode_t mode) {
  const std::filesystem::path folder =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  // Hidden, beside the target, so the rename never crosses file systems.
  const std::string pattern =
      (folder / (temporaryPrefix("." + target.filename().string() + ".") + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return describe(errno);
  const auto fail = [&](int err) -> std::optional<std::string> {
    ::close(fd);
    ::unlink(name.data());
    return describe(err);
  };
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (!writeAll(fd, content)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(name.data());
    return describe(err);
  }
  if (::rename(name.data(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(name.data());
    return describe(err);
  }
  // The rename itself is durable only once the folder's entry is on disk.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace vqapp
