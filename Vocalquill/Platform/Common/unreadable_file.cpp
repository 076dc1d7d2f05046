/*
 * Handles the application's own JSON files in two stages. A look follows the links, reads a
 * bounded number of bytes and records a state; it moves nothing. Taking up then judges those bytes
 * and hands back the document, an empty object or a reason, renaming a file that is not one JSON
 * object unless a link leads to it. The state travels from the look into the result, so that a
 * later look can be compared with it; a successful move resets it to absent.
 */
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
#include "Vocalquill/Platform/Common/crypto.hpp"
#include "Vocalquill/Platform/Common/json_document.hpp"

namespace vqapp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Closes the descriptor on every return path of the read. It cannot be copied, since a second
// owner would close the same number again, perhaps after it had been given to another file.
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

// Mode and change time are part of the mark, so a change of permissions alone gives a different
// one even though the content was never read.
std::string statMark(const struct stat& st) {
  return fmt::format("{}:{}:{:o}:{}:{}.{}:{}.{}", st.st_dev, st.st_ino, st.st_mode, st.st_size,
                     st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

// A look that could not read the file: why, and what the file system says of whatever is there.
void refuse(FileLook& look, std::string reason) {
  look.kind = FileLook::Kind::refused;
  look.reason = std::move(reason);
  struct stat st {};
  std::string mark = look.reason;
  // The end of the links is asked first; where nothing is there, lstat still marks the link
  // itself. If both fail, the reason alone is the mark. Both paths in `look` must be set before
  // this runs.
  if (::stat(look.end.c_str(), &st) == 0 || ::lstat(look.file.c_str(), &st) == 0) {
    mark += "|" + statMark(st);
  }
  look.state = {FileState::Kind::unread, std::move(mark)};
}

// At most `maxBytes` of the file at `look.end`. Opened without blocking, so a FIFO under the
// file's name never holds the look; only a regular file is read.
void readBounded(FileLook& look, std::size_t maxBytes) {
  Descriptor fd(::open(look.end.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    // The look keeps its defaults here: kind absent, no bytes, and a state equal to a fresh
    // FileState.
    if (errno == ENOENT && !look.linked()) return;  // absent
    if (errno == ENOENT) return refuse(look, linkToNothing(look.end));
    return refuse(look, std::strerror(errno));
  }
  struct stat st {};
  // Asked of the open descriptor and not of the path, so type, size and inode belong to the very
  // file that is read, even if another takes its name meanwhile.
  if (::fstat(fd.get(), &st) != 0) return refuse(look, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return refuse(look, "it is a folder");
  if (!S_ISREG(st.st_mode)) return refuse(look, "it is not a regular file");
  const auto tooLarge = [&] {
    look.kind = FileLook::Kind::tooLarge;
    look.reason = fmt::format("it is larger than {} MiB", maxBytes / (1024 * 1024));
    look.bytes.clear();
    look.state = {FileState::Kind::unread, "too large|" + statMark(st)};
  };
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return tooLarge();
  // The size is a hint: the read goes on to the end, or to one byte past the bound.
  std::string& text = look.bytes;
  // The spare byte lets a file of unchanged size reach its end, a read of 0, without growing the
  // buffer.
  text.assign(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t used = 0;
  while (used <= maxBytes) {
    // Grows only when full, so a read never asks for 0 bytes, which would look like the end. With
    // a bound of 10 and a reported size of 0 the buffer goes 1, 2, 4, 8, 11; an eleventh byte ends
    // the loop and proves the file too large.
    if (used == text.size()) text.resize(std::min(text.size() * 2, maxBytes + 1));
    const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      look.bytes.clear();
      return refuse(look, std::strerror(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  // Grown since it was looked at: larger than any file of ours, all the same.
  if (used > maxBytes) return tooLarge();
  text.resize(used);
  look.kind = FileLook::Kind::read;
  look.state = writtenFileState(FileId{st.st_dev, st.st_ino}, text);
}

// The default stands for the number kinds; callers rule out an object before asking.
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
  // The C calendar counts years from 1900 and months from 0: 125 and 0 become January 2025. The
  // day is the local one.
  return std::chrono::year{local.tm_year + 1900} /
         std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)} /
         std::chrono::day{static_cast<unsigned>(local.tm_mday)};
}

// A file that is there but is not what we write: its bytes go aside, under a name of their own,
// and nothing is left in its place. A file reached through a link stays where it is, and so does
// the link: the user keeps it where they keep it.
void keepAside(const FileLook& look, std::string reason, OwnJsonFile& result) {
  // The state stays that of the look, as the file has not moved.
  if (look.linked()) {
    result.unreadable = UnreadableFile{look.file, std::move(reason), std::nullopt, look.end};
    return;
  }
  auto moved = moveAsideUnreadable(look.file, today());
  if (auto* to = std::get_if<fs::path>(&moved)) {
    result.unreadable = UnreadableFile{look.file, std::move(reason), *to, std::nullopt};
    // The name is free now, so the next look should find nothing there and match this state.
    result.state = FileState{};
    return;
  }
  result.unreadable = UnreadableFile{
      look.file, reason + "; it could not be moved aside: " + std::get<std::string>(moved),
      std::nullopt, std::nullopt};
}

}  // namespace

std::variant<fs::path, std::string> moveAsideUnreadable(const fs::path& file,
                                                        std::chrono::year_month_day day) {
  const std::string base = fmt::format(
      "{}.unreadable-{:04}-{:02}-{:02}", file.filename().string(), static_cast<int>(day.year()),
      static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  // Whether a name is taken is learned from the rename itself, not from a check before it. Only
  // EEXIST leads to the next name; another error would recur, so it ends the search at once.
  for (int n = 1; n <= 1000; ++n) {
    const fs::path to = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    const int err = renameNoReplace(file, to);
    if (err == 0) return to;
    if (err != EEXIST) return std::string(std::strerror(err));
  }
  return std::string("every name for it is taken");
}

// Reading and writing share this mark, so a file just written compares equal to a later look at it
// as long as inode and content are the same. Times play no part.
FileState writtenFileState(FileId where, std::string_view content) {
  return {FileState::Kind::read,
          fmt::format("{}:{}:{}", where.device, where.inode, Crypto::sha256HexOfBytes(content))};
}

FileLook lookAtOwnFile(const fs::path& file, std::size_t maxBytes) {
  FileLook look;
  look.file = file;
  // Set before the links are followed: if that fails, refuse() still has a path to ask about, and
  // linked() answers false.
  look.end = file;
  auto ending = linkEnd(file);
  if (auto* why = std::get_if<std::string>(&ending)) {
    refuse(look, *why);
    return look;
  }
  look.end = std::get<fs::path>(ending);
  readBounded(look, maxBytes);
  return look;
}

OwnJsonFile takeUpOwnJsonFile(const FileLook& look, bool keepDocument, LargerFile larger) {
  OwnJsonFile result;
  result.state = look.state;
  const std::optional<fs::path> linkedTo =
      look.linked() ? std::optional<fs::path>(look.end) : std::nullopt;
  switch (look.kind) {
    case FileLook::Kind::absent:
      return result;
    case FileLook::Kind::refused:
      result.unreadable = UnreadableFile{look.file, look.reason, std::nullopt, linkedTo};
      return result;
    case FileLook::Kind::tooLarge:
      // Under notJudged the result has neither a reason nor content, only the unread state, which
      // tells it from an absent file.
      if (larger == LargerFile::unreadable) {
        result.unreadable = UnreadableFile{look.file, look.reason, std::nullopt, linkedTo};
      }
      return result;
    case FileLook::Kind::read:
      break;
  }
  // Must come before the parse: no bytes are not a JSON value, so an empty file would otherwise be
  // moved aside.
  if (look.bytes.empty()) return result;
  if (keepDocument) {
    auto document = readJsonDocument(look.bytes);
    if (auto* error = std::get_if<JsonReadError>(&document)) {
      keepAside(look, error->describe(), result);
    } else if (auto& value = std::get<json>(document); !value.is_object()) {
      keepAside(look, notAnObject(value.type()), result);
    } else {
      result.document = std::move(value);
    }
    return result;
  }
  // Only the kind of the top-level value comes back, so `document` stays an empty object even for
  // a good file.
  auto checked = checkJsonDocument(look.bytes);
  if (auto* error = std::get_if<JsonReadError>(&checked)) {
    keepAside(look, error->describe(), result);
  } else if (const auto kind = std::get<json::value_t>(checked); kind != json::value_t::object) {
    keepAside(look, notAnObject(kind), result);
  }
  return result;
}

OwnJsonFile readOwnJsonFile(const fs::path& file, std::size_t maxBytes) {
  return takeUpOwnJsonFile(lookAtOwnFile(file, maxBytes), true, LargerFile::unreadable);
}

OwnJsonFile checkOwnJsonFile(const fs::path& file, std::size_t maxBytes) {
  return takeUpOwnJsonFile(lookAtOwnFile(file, maxBytes), false, LargerFile::notJudged);
}

}  // namespace vqapp
