#include "core/vocalquill-dict/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include <fmt/core.h>

#include "core/text/utf8.hpp"

namespace vq::dict {
namespace fs = std::filesystem;
namespace {

// The system's description follows the process locale, which need not be UTF-8.
std::string describe(int err) { return text::sanitize(std::generic_category().message(err)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error of the close, which can be the first sign of a failed write.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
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

Result<std::string, std::string> read_utf8_file(const fs::path& path) {
  std::string content;
  auto r = read_utf8_file(path, content);
  if (!r) return Err{std::move(r).error()};
  return content;
}

Result<Unit, std::string> read_utf8_file(const fs::path& path, std::string& content) {
  // Non-blocking open so that a FIFO does not wait for a writer; the mode is checked right after.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Err{describe(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err{describe(errno)};
  if (S_ISDIR(st.st_mode)) return Err{describe(EISDIR)};
  if (!S_ISREG(st.st_mode)) return Err{std::string("not a regular file")};
  // Read straight into the string: the size from fstat is a hint, the read goes on to the end.
  std::size_t used = 0;
  content.resize(static_cast<std::size_t>(st.st_size) + 1);
  while (true) {
    if (used == content.size()) content.resize(content.size() * 2 + 4096);
    const ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{describe(errno)};
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  content.resize(used);
  if (!text::is_valid(content)) return Err{std::string(kInvalidUtf8)};
  return Unit{};
}

std::string temporary_name(std::string_view file_name) {
  // A random part the start-up cleanup of the application recognises exactly: 12 lower-case
  // hexadecimal digits, never a word a user would put in a name.
  std::random_device device;
  std::string random;
  for (int i = 0; i < 3; ++i) random += fmt::format("{:04x}", device() & 0xFFFFu);
  return fmt::format(".{}.tmp-{}-{}", file_name, ::getpid(), random);
}

Result<fs::path, std::string> link_end(const fs::path& path) {
  // The kernel's own limit on a chain of links.
  constexpr int kMaxHops = 40;
  fs::path current = path;
  for (int hop = 0; hop <= kMaxHops; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::error_code ec;
    const fs::path next = fs::read_symlink(current, ec);
    if (ec) return Err{text::sanitize(ec.message())};
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return Err{std::string("its links lead round in a loop")};
}

Result<Unit, std::string> replace_file(const fs::path& path, std::string_view content,
                                       const BeforeReplace& before_replace) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    // Folders get 0777 reduced by the process's file-creation mask.
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Err{text::sanitize(ec.message())};
  }
  // A linked dictionary stays linked (kept elsewhere and linked in): the file at the end of the
  // links is replaced, never the link.
  auto ending = link_end(path);
  if (!ending) return Err{std::move(ending).error()};
  const fs::path end = *ending;
  if (end != path) {
    struct stat st {};
    if (::lstat(end.c_str(), &st) != 0) {
      if (errno != ENOENT) return Err{describe(errno)};
      return Err{text::sanitize("it is a link to " + end.string() + ", where there is nothing")};
    }
  }
  const fs::path dir = end.parent_path().empty() ? fs::path(".") : end.parent_path();

  // O_EXCL on a fresh name: never write through a file or link that someone else placed there.
  // Mode 0666 reduced by the mask, as for any newly created file.
  fs::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = dir / temporary_name(end.filename().string());
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return Err{describe(errno)};
  }
  if (raw < 0) return Err{describe(EEXIST)};
  Fd fd(raw);

  const auto fail = [&](int err) -> Result<Unit, std::string> {
    ::unlink(temp.c_str());
    return Err{describe(err)};
  };
  if (!write_all(fd.get(), content)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0) return fail(errno);
  if (before_replace) {
    if (auto refused = before_replace(end)) {
      ::unlink(temp.c_str());
      return Err{std::move(*refused)};
    }
  }
  if (::rename(temp.c_str(), end.c_str()) != 0) return fail(errno);
  return Unit{};
}

}  // namespace vq::dict
