#pragma once

// File steps shared by the model installers: uniquely named temporary siblings, a move that never
// replaces what is already there, archive member checks and free space.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vqapp::model_files {

// Creates an empty file "<prefix>XXXXXX<suffix>" in `folder`; none on failure (errno kept).
std::optional<std::filesystem::path> makeTempFile(const std::filesystem::path& folder,
                                                  std::string_view prefix, std::string_view suffix);
// Creates an empty folder "<prefix>XXXXXX" in `folder`.
std::optional<std::filesystem::path> makeTempFolder(const std::filesystem::path& folder,
                                                    std::string_view prefix);

// Renames `from` to `to` only when nothing exists at `to`; the error text otherwise.
std::optional<std::string> moveNoReplace(const std::filesystem::path& from,
                                         const std::filesystem::path& to);

// Whether a member name of an archive listing stays inside the folder it is unpacked into:
// relative, and without a ".." component.
bool isSafeArchiveMember(std::string_view name);

// The arguments that make tar list an archive (.tar.bz2) in the form checkArchiveListing reads:
// one member a line with its type, numeric owner, size, full UTC time and escaped name.
std::vector<std::string> archiveListingArguments(const std::filesystem::path& archive);

// Checks an archive's listing before anything is unpacked: only regular files and folders,
// each inside the folder it is unpacked into, adding up to at most `maxTotalBytes`. None when
// the archive may be unpacked, else why not (a text that follows "Extraction failed: ").
std::optional<std::string> checkArchiveListing(std::string_view listing,
                                               std::uint64_t maxTotalBytes);

// The free space at `location` in bytes; none when unreadable.
std::optional<std::uint64_t> availableBytes(const std::filesystem::path& location);

// The most bytes a download into `folder` may have: the expected size (with its margin) when
// known, and never more than the free space there when that can be read.
std::optional<std::uint64_t> downloadBound(std::optional<std::uint64_t> expected,
                                           const std::filesystem::path& folder);

// The volume's free capacity for `location` in whole megabytes (MiB); 0 when unreadable.
std::int64_t availableDiskSpaceMB(const std::filesystem::path& location);

// Whether an item of any kind (a dangling link included) exists at `path`.
bool itemExists(const std::filesystem::path& path);

}  // namespace vqapp::model_files
