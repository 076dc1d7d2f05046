#pragma once

// Files of ours that the application reads and rewrites (the settings file, the dictionary) are
// the user's all the same: one that cannot be read is never written over. A file that is there
// but is not what we write (a stray byte, a trailing comma from a hand edit, nesting too deep,
// invalid UTF-8, a list where an object belongs) is moved aside under a name of its own, so
// that its bytes stay; one that cannot be read at all (no permission, not a regular file) is left
// where it is.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace vqapp {

struct UnreadableFile {
  std::filesystem::path file;
  // What was wrong, with the line and column where the reader knows them.
  std::string reason;
  // Where its bytes are now, beside it; none when it was left where it is.
  std::optional<std::filesystem::path> keptAs;
  bool operator==(const UnreadableFile&) const = default;
};

// Moves `file` to "<name>.unreadable-<YYYY-MM-DD>" in its folder, or to "…-<YYYY-MM-DD>-2",
// "-3", … when that name is taken: nothing is ever replaced. The new path, or why not.
std::variant<std::filesystem::path, std::string> moveAsideUnreadable(
    const std::filesystem::path& file, std::chrono::year_month_day day);

// A JSON file of ours whose top-level value is an object, as read at start.
struct OwnJsonFile {
  // The object; empty when the file is absent, empty or unreadable.
  nlohmann::json document = nlohmann::json::object();
  std::optional<UnreadableFile> unreadable;
};

// Reads `file`, at most `maxBytes` of it. A file that is not one JSON object is moved aside
// (moveAsideUnreadable, dated today); one that cannot be read, is larger than `maxBytes`, or
// cannot be moved, is left where it is. A file of no bytes holds nothing to keep: it reads as an
// empty object.
OwnJsonFile readOwnJsonFile(const std::filesystem::path& file, std::size_t maxBytes);

// readOwnJsonFile without keeping the document (its memory is that of the longest string in
// it). A file larger than `maxBytes` is not judged: what reads it decides.
std::optional<UnreadableFile> checkOwnJsonFile(const std::filesystem::path& file,
                                               std::size_t maxBytes);

}  // namespace vqapp
