#include "Vocalquill/Platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

std::optional<std::string> replaceFileAtomically(const std::filesystem::path& target,
                                                 std::string_view content, mode_t mode) {
  const std::filesystem::path folder =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  // Hidden, beside the target, so the rename never crosses file systems.
  const std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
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
