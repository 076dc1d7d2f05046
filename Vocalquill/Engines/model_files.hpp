#pragma once

// File steps shared by the model installers: uniquely named temporary siblings, a move that never
// replaces what is already there, archive member checks and free space.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vocalquill/Platform/http.hpp"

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
// the archive may be unpacked, else why not (a text that follows "Extraction failed: "). The
// members' total goes to `totalBytes` when given.
std::optional<std::string> checkArchiveListing(std::string_view listing,
                                               std::uint64_t maxTotalBytes,
                                               std::uint64_t* totalBytes = nullptr);

// The free space at `location` in bytes; none when unreadable.
std::optional<std::uint64_t> availableBytes(const std::filesystem::path& location);

// The free space no download may take: other programs need room too. 1 GiB, or 5 % of the disk
// when that is less.
std::uint64_t diskReserveBytes(std::uint64_t diskBytes);
// "Not enough disk space: a download must leave at least N MB free on the disk."
std::string diskReserveMessage(std::uint64_t reserveBytes);

// What a download into a folder may write.
struct DownloadBound {
  // The most bytes the body may have; none when neither its size nor the free space is known.
  std::optional<std::uint64_t> maxBytes;
  // Set when the free space above the disk's reserve is the bound, not the expected size: a
  // body stopped at the bound then means the disk is full, not that the body was wrong.
  std::optional<std::string> diskFullMessage;
  // Set when the disk is at its reserve already: nothing may be downloaded at all.
  std::optional<std::string> refusal;
};

// The bound of a download into `folder`: the expected size (with its margin) when known, and
// never more than the free space there above the disk's reserve, when that can be read.
DownloadBound downloadBound(std::optional<std::uint64_t> expected,
                            const std::filesystem::path& folder);

// Why writing `bytes` more into `folder` would take the disk below its reserve; none when they
// fit, or when the free space cannot be read.
std::optional<std::string> roomFor(std::uint64_t bytes, const std::filesystem::path& folder);

// The failure of a transfer as the user reads it: a body stopped at a bound that the free space
// set is a full disk.
std::string transferFailure(const HttpDownloadOutcome& outcome, const DownloadBound& bound);

// The volume's free capacity for `location` in whole megabytes (MiB); 0 when unreadable.
std::int64_t availableDiskSpaceMB(const std::filesystem::path& location);

// Whether an item of any kind (a dangling link included) exists at `path`.
bool itemExists(const std::filesystem::path& path);

}  // namespace vqapp::model_files
