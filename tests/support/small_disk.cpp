/*
 * Mounts a size-limited tmpfs over a temp folder, and measures and fills it through the mount
 * path. A failed mount is kept as text, and mounted_ then stops the destructor from unmounting.
 */
#include "tests/support/small_disk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace vq::test {

SmallDisk::SmallDisk(std::uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    failure_ = std::string("cannot mount a small tmpfs (needs root): ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  if (!mounted_) return;
  // Whatever a test left inside goes with the mount; the folder itself is removed by TempDir.
  ::umount2(path().c_str(), MNT_DETACH);
}

std::uint64_t SmallDisk::freeBytes() const {
  struct statvfs info {};
  if (::statvfs(path().c_str(), &info) != 0) return 0;
  // f_bavail counts blocks of f_frsize bytes.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

void SmallDisk::fillLeaving(const std::string& name, std::uint64_t leave) const {
  const int fd = ::open((path() / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::vector<char> chunk(4096, 'f');
  // Writes only while `leave` bytes would remain afterwards: with 20480 free and leave 8192, three
  // chunks go in and 8192 stay. A failed statvfs reads as 0 and normally ends the loop.
  while (freeBytes() >= leave + chunk.size()) {
    if (::write(fd, chunk.data(), chunk.size()) <= 0) break;
  }
  ::close(fd);
}

}  // namespace vq::test
