#pragma once

// Whole-file reading and replacing for the dictionary library. Errors are descriptions of the
// system's error ("No such file or directory"), ready to be put into a message.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/shared-types/result.hpp"

namespace vq::dict {

inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// The whole content of a regular file, which must be valid UTF-8. Anything else that can be
// opened (a FIFO, a device) is refused instead of read, so a stray special file never blocks.
Result<std::string, std::string> read_utf8_file(const std::filesystem::path& path);
// The same into `content`, reusing its storage across files; on error its content is unspecified.
Result<Unit, std::string> read_utf8_file(const std::filesystem::path& path, std::string& content);

// The name of a temporary copy of the file `file_name` for this process:
// ".<file name>.tmp-<pid>-<12 lower-case hexadecimal digits>". The application's start-up cleanup
// removes a copy of exactly this form once its writer no longer runs, and nothing else.
std::string temporary_name(std::string_view file_name);

// The file that `path` stands for: `path` itself unless it is a symbolic link, else the end of
// its chain of links (each relative link read from its own folder), whether or not anything is
// there; an error for a chain that loops or a link that cannot be read.
Result<std::filesystem::path, std::string> link_end(const std::filesystem::path& path);

// Run once the new content is on disk, just before it takes the place of `end` (the file at the
// end of the target's links): a reason stops the replacement, which then leaves nothing behind.
using BeforeReplace = std::function<std::optional<std::string>(const std::filesystem::path& end)>;

// Creates the missing folders above `path`, writes `content` to a new file beside it and renames
// that over `path`: readers see the previous file or the complete new one, never a part. A `path`
// that is a symbolic link stays one: the file it leads to is replaced, from its own folder; a link
// to nothing, or a chain of links that loops, is not written through.
Result<Unit, std::string> replace_file(const std::filesystem::path& path, std::string_view content,
                                       const BeforeReplace& before_replace = {});

}  // namespace vq::dict
