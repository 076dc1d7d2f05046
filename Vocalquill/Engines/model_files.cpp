/*
 * Handles the file side of installing a model: temporary items, checking an archive's listing, the
 * arguments for tar, repairing modes, putting a folder in place and keeping disk space free. An
 * archive is meant to be listed and checked before it is extracted, because the check is what
 * refuses links and paths that leave the folder. Functions that can fail mostly return an optional
 * message, where nothing means success. A replacement interrupted halfway is mended by
 * restoreSetAside, which has to be given the same prefix as replaceFolder. Size limits for a
 * transfer come from the free space less a reserve.
 */
#include "Vocalquill/Engines/model_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "Vocalquill/Platform/Common/atomic_file.hpp"

namespace vqapp::model_files {

// The file is created with access for its owner only and its descriptor closed at once; the empty
// file stays on disk to hold the name, and removing it is left to the caller.
std::optional<std::filesystem::path> makeTempFile(const std::filesystem::path& folder,
                                                  std::string_view prefix,
                                                  std::string_view suffix) {
  std::filesystem::path created;
  const int fd = createTemporaryFile(
      folder, {std::string(prefix), std::string(suffix), TemporaryItem::file}, 0600, created);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return created;
}

std::optional<std::filesystem::path> makeTempFolder(const std::filesystem::path& folder,
                                                    std::string_view prefix) {
  return createTemporaryFolder(folder, {std::string(prefix), "", TemporaryItem::folder});
}

// Refuses to overwrite, so an item that appears at `to` in the meantime is kept and reported by
// its name alone.
std::optional<std::string> moveNoReplace(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  const int err = renameNoReplace(from, to);
  if (err == 0) return std::nullopt;
  if (err == EEXIST) return std::string("an item already exists at ") + to.filename().string();
  return std::string(std::strerror(err));
}

// Puts `fresh` in the place of `target` by the least disruptive way available: a plain move if
// nothing is installed, an atomic swap if something is, and two renames where the file system
// cannot swap. `fresh` has to be on the same file system as `target`, since renames do not cross
// file systems.
std::optional<std::string> replaceFolder(const std::filesystem::path& fresh,
                                         const std::filesystem::path& target,
                                         std::string_view oldPrefix) {
  if (!itemExists(target)) return moveNoReplace(fresh, target);
  // The swap leaves no moment without a model at `target`. Afterwards the path `fresh` names the
  // previous model, which is why that path is removed.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    // The new model is already in place, so a failed clean-up does not turn the replacement into
    // an error.
    std::error_code ignored;
    std::filesystem::remove_all(fresh, ignored);  // the old one now
    return std::nullopt;
  }
  // Only these two errors lead to the slower way; another one is returned with both folders where
  // they were.
  if (errno != EINVAL && errno != ENOSYS) return std::string(std::strerror(errno));
  // File systems that cannot swap: the old one is set aside under a name a later start knows.
  auto aside = makeTempFolder(target.parent_path(), oldPrefix);
  if (!aside) return std::string("could not set the installed model aside");
  std::error_code ec;
  // From here until the next move succeeds there is nothing at `target`. If the process ends in
  // between, restoreSetAside finds the old model by the prefix of the outer folder and the inner
  // name "model", so both have to stay the same in the two functions.
  std::filesystem::rename(target, *aside / "model", ec);
  if (ec) {
    std::filesystem::remove_all(*aside, ec);
    return std::string("could not set the installed model aside");
  }
  if (auto error = moveNoReplace(fresh, target)) {
    std::filesystem::rename(*aside / "model", target, ec);
    std::filesystem::remove_all(*aside, ec);
    return error;
  }
  std::filesystem::remove_all(*aside, ec);
  return std::nullopt;
}

// Meant for a start after an interrupted replaceFolder: brings a set-aside model back if its place
// is empty, then clears the leftovers and returns what removeStaleTemporaries reports.
std::vector<std::string> restoreSetAside(const std::filesystem::path& target,
                                         std::string_view oldPrefix) {
  const TemporaryName kind{std::string(oldPrefix), "", TemporaryItem::folder};
  // The candidates are collected first because renaming entries while the folder is being walked
  // could make the walk skip or repeat some.
  std::vector<std::filesystem::path> stale;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (isStaleTemporary(it->path(), kind)) stale.push_back(it->path());
  }
  for (const auto& aside : stale) {
    // An existing target wins: the replacement had then got far enough, and the copy set aside is
    // only a leftover. The test is repeated for each candidate, so at most one is restored.
    if (!itemExists(target) && itemExists(aside / "model")) {
      std::error_code moved;
      std::filesystem::rename(aside / "model", target, moved);
    }
  }
  return removeStaleTemporaries(target.parent_path(), {kind});
}

// Compares whole path components: "m/../x" and "m/.." are refused while "m/a..b" passes. An empty
// name is accepted, as it leads nowhere outside.
bool isSafeArchiveMember(std::string_view name) {
  if (name.empty()) return true;
  if (name.front() == '/') return false;
  std::size_t start = 0;
  // The bound includes the size itself, so the empty component after a trailing slash is looked at
  // too; the next start is then past the end and the loop stops.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Yields lines such as "-rw-r--r-- 0/0 1234 2025-12-30 10:20:30 m/a.onnx", the field order
// checkArchiveListing expects. The archive has to follow "-tvjf" directly, because the final f
// takes the next argument as its file.
std::vector<std::string> archiveListingArguments(const std::filesystem::path& archive) {
  // Numeric owners, full times in UTC and escaped names keep every field but the last free of
  // blanks, so a line splits the same way whatever the names and the locale.
  return {"--numeric-owner",        "--full-time", "--utc",
          "--quoting-style=escape", "-tvjf",       archive.string()};
}

// Stripping one component drops the archive's top folder, so "m/a.onnx" lands as "a.onnx" in
// `folder`, which has to exist already. Files belong to the user running tar, and the umask
// applies to their modes.
std::vector<std::string> extractionArguments(const std::filesystem::path& archive,
                                             const std::filesystem::path& folder) {
  return {"-xjf",
          archive.string(),
          "-C",
          folder.string(),
          "--strip-components=1",
          "--no-same-owner",
          "--no-same-permissions"};
}

void makeModesUsable(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  // Leaves out write access for group and others as well as the set-id and sticky bits. A file
  // with mode 04577 is cut to 0555, and the owner's read and write bits then make it 0755.
  constexpr auto kKept = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  std::error_code ec;
  // Each folder is opened up before the walk goes into it.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Read without following links, so a link is skipped below and the mode of what it points to
    // stays unchanged.
    const auto status = it->symlink_status(ec);
    if (ec) break;
    const fs::perms usable = fs::is_directory(status)
                                 ? fs::perms::owner_all
                                 : fs::perms::owner_read | fs::perms::owner_write;
    if (fs::is_directory(status) || fs::is_regular_file(status)) {
      fs::permissions(it->path(), (status.permissions() & kKept) | usable,
                      fs::perm_options::replace, ec);
      // A mode that cannot be set must not stop the walk, whose condition ends it on a leftover
      // error.
      ec.clear();
    }
  }
}

namespace {

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DD" (the year may be long or negative) and "HH:MM:SS".
bool isListedDate(std::string_view text) {
  // For "2025-12-30" the first dash is at 4 and the length is 4 + 6. The length is tested before
  // the characters behind the dash are read.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  auto dash = text.find('-');
  return dash != std::string_view::npos && text.size() == dash + 6 &&
         allDigits(text.substr(0, dash)) && text[dash + 3] == '-' &&
         allDigits(text.substr(dash + 1, 2)) && allDigits(text.substr(dash + 4, 2));
}

// Checks the shape only; "99:99:99" would pass.
bool isListedTime(std::string_view text) {
  return text.size() == 8 && text[2] == ':' && text[5] == ':' && allDigits(text.substr(0, 2)) &&
         allDigits(text.substr(3, 2)) && allDigits(text.substr(6, 2));
}

// The next field of a listing line: skips the blanks before it, ends at the next blank.
std::string_view nextField(std::string_view line, std::size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  std::size_t start = at;
  while (at < line.size() && line[at] != ' ') ++at;
  // `at` is left on the blank that ended the field, or at the end of the line; with no field left
  // the result is empty.
  return line.substr(start, at - start);
}

}  // namespace

// Returns the reason for refusing the archive, or nothing if it passes. `totalBytes` may be null
// and is written only on success. An empty listing passes with a total of 0, whereas a blank line
// inside a listing is unreadable.
std::optional<std::string> checkArchiveListing(std::string_view listing,
                                               std::uint64_t maxTotalBytes,
                                               std::uint64_t* totalBytes) {
  const std::string unreadable = "the archive's listing could not be read";
  std::uint64_t total = 0;
  std::size_t lineStart = 0;
  while (lineStart < listing.size()) {
    std::size_t lineEnd = listing.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = listing.size();
    std::string_view line = listing.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;

    std::size_t at = 0;
    std::string_view mode = nextField(line, at);
    std::string_view owner = nextField(line, at);
    std::string_view size = nextField(line, at);
    std::string_view date = nextField(line, at);
    std::string_view time = nextField(line, at);
    // A line that does not split as expected refuses the whole archive, since its name and size
    // could not be relied on. The last two tests demand one blank and at least one character of
    // name behind the time.
    if (mode.size() != 10 || owner.empty() || !isListedDate(date) || !isListedTime(time) ||
        at + 1 >= line.size() || line[at] != ' ') {
      return unreadable;
    }
    // Links could point anywhere (a later member would then be written through them); devices
    // and FIFOs have no place in a model folder.
    if (mode.front() != '-' && mode.front() != 'd') {
      return std::string(
          "the archive holds a link, device or other member that is not a "
          "regular file or folder");
    }
    // Skips exactly one blank, so a name that begins with blanks or contains them is checked in
    // full.
    std::string_view name = line.substr(at + 1);
    if (!isSafeArchiveMember(name))
      return std::string("the archive holds a member outside its folder");
    std::uint64_t bytes = 0;
    auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), bytes);
    // The number has to fill the whole field: "12a", an empty field and a value beyond 64 bits are
    // all unreadable.
    if (ec != std::errc() || end != size.data() + size.size()) return unreadable;
    // Compared by subtraction because adding first could wrap around. `total` never exceeds the
    // limit, so the difference cannot: with a limit of 100 and 90 used, 11 more bytes are refused.
    if (bytes > maxTotalBytes - total) {
      return "the archive unpacks to more than " + std::to_string(maxTotalBytes / 1048576) + " MB";
    }
    total += bytes;
  }
  if (totalBytes != nullptr) *totalBytes = total;
  return std::nullopt;
}

std::optional<std::uint64_t> availableBytes(const std::filesystem::path& location) {
  std::error_code ec;
  auto info = std::filesystem::space(location, ec);
  // The standard library marks a figure it could not determine with the largest value, which would
  // otherwise pass for immense free space.
  if (ec || info.available == static_cast<std::uintmax_t>(-1)) return std::nullopt;
  return static_cast<std::uint64_t>(info.available);
}

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kMaxReserveBytes = 1024 * kMiB;

struct DiskSpace {
  std::uint64_t free = 0;
  std::uint64_t reserve = 0;
};

std::optional<DiskSpace> diskSpace(const std::filesystem::path& location) {
  std::error_code ec;
  auto info = std::filesystem::space(location, ec);
  if (ec || info.available == static_cast<std::uintmax_t>(-1) ||
      info.capacity == static_cast<std::uintmax_t>(-1)) {
    return std::nullopt;
  }
  return DiskSpace{static_cast<std::uint64_t>(info.available),
                   diskReserveBytes(static_cast<std::uint64_t>(info.capacity))};
}

}  // namespace

// A twentieth of the disk, capped at 1024 MB: a 10 GB disk keeps 512 MB free, and from 20 GB on
// the cap applies.
std::uint64_t diskReserveBytes(std::uint64_t diskBytes) {
  return std::min(kMaxReserveBytes, diskBytes / 20);
}

std::string diskReserveMessage(std::uint64_t reserveBytes) {
  // Rounds up to whole MB, so the message does not name less than the reserve.
  return "Not enough disk space: a download must leave at least " +
         std::to_string((reserveBytes + kMiB - 1) / kMiB) + " MB free on the disk.";
}

// Chooses the tighter of the expected size and the room above the reserve. With 3000 MB free and
// 1024 MB reserved the room is 1976 MB: an expected 1500 stays the limit, an expected 2000 is cut
// to 1976. If the disk cannot be measured, only the expected size limits the transfer.
DownloadBound downloadBound(std::optional<std::uint64_t> expected,
                            const std::filesystem::path& folder) {
  DownloadBound bound;
  bound.maxBytes = expected;
  auto space = diskSpace(folder);
  if (!space) return bound;
  // Equality is refused too, as it leaves no room; past this test the unsigned subtraction cannot
  // wrap.
  if (space->free <= space->reserve) {
    bound.refusal = diskReserveMessage(space->reserve);
    return bound;
  }
  const std::uint64_t room = space->free - space->reserve;
  if (!expected || room < *expected) {
    bound.maxBytes = room;
    // Set only when the disk supplied the limit, which lets transferFailure tell a full disk from
    // a body larger than expected.
    bound.diskFullMessage = diskReserveMessage(space->reserve);
  }
  return bound;
}

// An unmeasurable disk counts as having room. The free space is compared with the reserve first to
// keep the unsigned subtraction from wrapping.
std::optional<std::string> roomFor(std::uint64_t bytes, const std::filesystem::path& folder) {
  auto space = diskSpace(folder);
  if (!space || (space->free > space->reserve && space->free - space->reserve >= bytes)) {
    return std::nullopt;
  }
  return diskReserveMessage(space->reserve);
}

// `bound` has to be the one the transfer ran with. The result is empty when the outcome carries no
// error.
std::string transferFailure(const HttpDownloadOutcome& outcome, const DownloadBound& bound) {
  if (outcome.exceededMaxBody && bound.diskFullMessage) return *bound.diskFullMessage;
  return outcome.error.value_or("");
}

// Unknown space becomes 0 here, unlike in downloadBound and roomFor, and a part of a MB is
// dropped.
std::int64_t availableDiskSpaceMB(const std::filesystem::path& location) {
  return static_cast<std::int64_t>(availableBytes(location).value_or(0) / 1048576);
}

// A dangling link counts as an item, because it occupies the name that a move would need.
bool itemExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace vqapp::model_files
