#include "Vocalquill/Engines/model_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vqapp::model_files {

std::optional<std::filesystem::path> makeTempFile(const std::filesystem::path& folder,
                                                  std::string_view prefix,
                                                  std::string_view suffix) {
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string() + std::string(suffix);
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkstemps(buffer.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return std::filesystem::path(buffer.data());
}

std::optional<std::filesystem::path> makeTempFolder(const std::filesystem::path& folder,
                                                    std::string_view prefix) {
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(buffer.data());
}

std::optional<std::string> moveNoReplace(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return std::nullopt;
  }
  int err = errno;
  if (err == EEXIST) return std::string("an item already exists at ") + to.filename().string();
  if (err != EINVAL && err != ENOSYS) return std::string(std::strerror(err));
  // File systems without RENAME_NOREPLACE: a hard link fails the same way when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) {
    err = errno;
    if (err == EEXIST) return std::string("an item already exists at ") + to.filename().string();
    return std::string(std::strerror(err));
  }
  ::unlink(from.c_str());
  return std::nullopt;
}

bool isSafeArchiveMember(std::string_view name) {
  if (name.empty()) return true;
  if (name.front() == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::int64_t availableDiskSpaceMB(const std::filesystem::path& location) {
  std::error_code ec;
  auto info = std::filesystem::space(location, ec);
  if (ec || info.available == static_cast<std::uintmax_t>(-1)) return 0;
  return static_cast<std::int64_t>(info.available / 1048576);
}

bool itemExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace vqapp::model_files
