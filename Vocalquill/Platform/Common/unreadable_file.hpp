#pragma once

// Files of ours that the application reads and rewrites (the settings file, the dictionary) are
// the user's all the same: one that cannot be read is never written over. A file that is there
// but is not what we write (a stray byte, a trailing comma from a hand edit, nesting too deep,
// invalid UTF-8, a list where an object belongs) is moved aside under a name of its own, so
// that its bytes stay; one that cannot be read at all (no permission, not a regular file, a link
// to nothing), and one that is reached through a symbolic link, is left where it is.
//
// The user may change such a file while the application runs (fix a file that was moved aside
// and put it back, edit it by hand, point its link elsewhere): a look at it tells whether it is
// still what the application last read or wrote, and a file that changed is taken up as at a
// start.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "Vocalquill/Platform/Common/atomic_file.hpp"

namespace vqapp {

struct UnreadableFile {
  std::filesystem::path file;
  // What was wrong, with the line and column where the reader knows them.
  std::string reason;
  // Where its bytes are now, beside it; none when it was left where it is.
  std::optional<std::filesystem::path> keptAs;
  // Where `file` is a symbolic link: the file its links lead to.
  std::optional<std::filesystem::path> linkedTo;
  bool operator==(const UnreadableFile&) const = default;
};

// Moves `file` to "<name>.unreadable-<YYYY-MM-DD>" in its folder, or to "…-<YYYY-MM-DD>-2",
// "-3", … when that name is taken: nothing is ever replaced. The new path, or why not.
std::variant<std::filesystem::path, std::string> moveAsideUnreadable(
    const std::filesystem::path& file, std::chrono::year_month_day day);

// What a file of ours is at one look, to tell a later look whether anything changed: nothing
// there; the bytes of a regular file (where they are on disk and their SHA-256); or a file that
// could not be read, with why and what the file system says of it (so that a change of its
// permissions, size or times shows).
struct FileState {
  enum class Kind { absent, read, unread };
  Kind kind = Kind::absent;
  std::string mark;
  bool operator==(const FileState&) const = default;
};

// The state of a file that was just written with `content`, its bytes at `where`.
FileState writtenFileState(FileId where, std::string_view content);

// One look at a file of ours, following its links.
struct FileLook {
  enum class Kind { absent, read, tooLarge, refused };
  std::filesystem::path file;
  // The file at the end of its links: `file` itself unless it is a symbolic link.
  std::filesystem::path end;
  Kind kind = Kind::absent;
  // Read: the whole content.
  std::string bytes;
  // Refused: why it cannot be read.
  std::string reason;
  FileState state;
  bool linked() const { return end != file; }
};

// Looks at `file`: at most `maxBytes` of a regular file are read. A FIFO under the file's name
// never holds the look; a link to nothing, and links that loop, are refused.
FileLook lookAtOwnFile(const std::filesystem::path& file, std::size_t maxBytes);

// A JSON file of ours whose top-level value is an object, as taken up.
struct OwnJsonFile {
  // The object; empty when the file is absent, empty or unreadable (or not kept).
  nlohmann::json document = nlohmann::json::object();
  std::optional<UnreadableFile> unreadable;
  // What the file is after it was taken up (nothing there once it was moved aside): a later look
  // that finds the same has nothing new.
  FileState state;
};

// What a file larger than the reader's bound is.
enum class LargerFile { unreadable, notJudged };

// Takes up what `look` found, as at a start. A file that is not one JSON object is moved aside
// (moveAsideUnreadable, dated today), unless it is reached through a link; one that cannot be
// read, cannot be moved, or is larger than the bound (when `larger` says it is unreadable) is
// left where it is. A file of no bytes holds nothing to keep: it reads as an empty object.
// Without `keepDocument` the document is only checked, never built (its memory is then that of
// the longest string in it).
OwnJsonFile takeUpOwnJsonFile(const FileLook& look, bool keepDocument, LargerFile larger);

// Looks at `file` and takes it up, keeping the document; a file larger than `maxBytes` is
// unreadable.
OwnJsonFile readOwnJsonFile(const std::filesystem::path& file, std::size_t maxBytes);

// Looks at `file` and takes it up without keeping the document. A file larger than `maxBytes`
// is not judged: what reads it decides.
OwnJsonFile checkOwnJsonFile(const std::filesystem::path& file, std::size_t maxBytes);

}  // namespace vqapp
