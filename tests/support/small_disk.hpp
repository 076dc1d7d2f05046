#pragma once

// A small file system of a test's own: a tmpfs of a given size mounted on a fresh folder, so a
// test can fill it and see what a full disk does. Mounting needs root (CI runs as root); where
// it is not possible, failure() says why and the test skips. Unmounted on destruction.

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace vq::test {

class SmallDisk {
 public:
  explicit SmallDisk(std::uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Empty when mounted; else why not (the only reason to skip a test).
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& path() const { return mountPoint_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return path() / name; }

  // What the file system reports as free for us.
  std::uint64_t freeBytes() const;
  // Fills the disk with a file `name` until fewer than `leave` bytes are free.
  void fillLeaving(const std::string& name, std::uint64_t leave) const;

 private:
  TempDir mountPoint_;
  std::string failure_;
  bool mounted_ = false;
};

}  // namespace vq::test
