#include "Vocalquill/Platform/Common/unreadable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "Vocalquill/Platform/Common/atomic_file.hpp"
#include "Vocalquill/Platform/Common/json_document.hpp"

namespace vqapp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Absent {};
struct TooLarge {};
// Why the file cannot be read at all.
struct Refused {
  std::string reason;
};
using Reading = std::variant<Absent, std::string, TooLarge, Refused>;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// At most `maxBytes` of `file`. Opened without blocking, so a FIFO under the file's name never
// holds the start; only a regular file is read.
Reading readBounded(const fs::path& file, std::size_t maxBytes) {
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return Absent{};
    return Refused{std::strerror(errno)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Refused{std::strerror(errno)};
  if (S_ISDIR(st.st_mode)) return Refused{"it is a folder"};
  if (!S_ISREG(st.st_mode)) return Refused{"it is not a regular file"};
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return TooLarge{};
  // The size is a hint: the read goes on to the end, or to one byte past the bound.
  std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t used = 0;
  while (used <= maxBytes) {
    if (used == text.size()) text.resize(std::min(text.size() * 2, maxBytes + 1));
    const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Refused{std::strerror(errno)};
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  // Grown since it was looked at: larger than any file of ours, all the same.
  if (used > maxBytes) return TooLarge{};
  text.resize(used);
  return text;
}

std::string kindName(json::value_t kind) {
  switch (kind) {
    case json::value_t::array:
      return "a list";
    case json::value_t::string:
      return "a text";
    case json::value_t::boolean:
      return "true or false";
    case json::value_t::null:
      return "null";
    default:
      return "a number";
  }
}

std::string notAnObject(json::value_t kind) {
  return "it holds " + kindName(kind) + " where an object belongs";
}

std::chrono::year_month_day today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return std::chrono::year{local.tm_year + 1900} /
         std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)} /
         std::chrono::day{static_cast<unsigned>(local.tm_mday)};
}

// A file that is there but is not what we write: its bytes go aside, under a name of their own.
UnreadableFile keepAside(const fs::path& file, std::string reason) {
  auto moved = moveAsideUnreadable(file, today());
  if (auto* to = std::get_if<fs::path>(&moved)) return {file, std::move(reason), *to};
  return {file, reason + "; it could not be moved aside: " + std::get<std::string>(moved),
          std::nullopt};
}

}  // namespace

std::variant<fs::path, std::string> moveAsideUnreadable(const fs::path& file,
                                                        std::chrono::year_month_day day) {
  const std::string base = fmt::format(
      "{}.unreadable-{:04}-{:02}-{:02}", file.filename().string(), static_cast<int>(day.year()),
      static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  for (int n = 1; n <= 1000; ++n) {
    const fs::path to = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    const int err = renameNoReplace(file, to);
    if (err == 0) return to;
    if (err != EEXIST) return std::string(std::strerror(err));
  }
  return std::string("every name for it is taken");
}

OwnJsonFile readOwnJsonFile(const fs::path& file, std::size_t maxBytes) {
  OwnJsonFile result;
  auto reading = readBounded(file, maxBytes);
  if (auto* refused = std::get_if<Refused>(&reading)) {
    result.unreadable = UnreadableFile{file, refused->reason, std::nullopt};
  } else if (std::holds_alternative<TooLarge>(reading)) {
    result.unreadable = UnreadableFile{
        file, fmt::format("it is larger than {} MiB", maxBytes / (1024 * 1024)), std::nullopt};
  } else if (auto* text = std::get_if<std::string>(&reading); text && !text->empty()) {
    auto document = readJsonDocument(*text);
    if (auto* error = std::get_if<JsonReadError>(&document)) {
      result.unreadable = keepAside(file, error->describe());
    } else if (auto& value = std::get<json>(document); !value.is_object()) {
      result.unreadable = keepAside(file, notAnObject(value.type()));
    } else {
      result.document = std::move(value);
    }
  }
  return result;
}

std::optional<UnreadableFile> checkOwnJsonFile(const fs::path& file, std::size_t maxBytes) {
  auto reading = readBounded(file, maxBytes);
  if (auto* refused = std::get_if<Refused>(&reading)) {
    return UnreadableFile{file, refused->reason, std::nullopt};
  }
  auto* text = std::get_if<std::string>(&reading);
  if (text == nullptr || text->empty()) return std::nullopt;
  auto checked = checkJsonDocument(*text);
  if (auto* error = std::get_if<JsonReadError>(&checked)) return keepAside(file, error->describe());
  if (const auto kind = std::get<json::value_t>(checked); kind != json::value_t::object) {
    return keepAside(file, notAnObject(kind));
  }
  return std::nullopt;
}

}  // namespace vqapp
