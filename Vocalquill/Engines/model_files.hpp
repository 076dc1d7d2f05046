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

// Creates an empty file "<prefix><pid>-<random><suffix>" in `folder`, named with this process's
// id (TemporaryName in atomic_file.hpp) so a later start knows when it is a leftover; none on
// failure (errno kept).
std::optional<std::filesystem::path> makeTempFile(const std::filesystem::path& folder,
                                                  std::string_view prefix, std::string_view suffix);
// Creates an empty folder "<prefix><pid>-<random>" in `folder`.
std::optional<std::filesystem::path> makeTempFolder(const std::filesystem::path& folder,
                                                    std::string_view prefix);

// Renames `from` to `to` only when nothing exists at `to`; the error text otherwise.
std::optional<std::string> moveNoReplace(const std::filesystem::path& from,
                                         const std::filesystem::path& to);

// Puts the folder `fresh` in place of `target`, which may or may not exist. Where the file system
// can, the two are swapped in one step, so `target` is at every moment the old model or the new
// one, whole; `fresh` then holds the old one and is removed. Elsewhere the old folder is first
// moved aside into a folder "<oldPrefix><pid>-<random>" beside `target` (as "model"), and put back
// if the new one cannot be moved in; a start after a kill between the two steps puts it back
// (restoreSetAside). The error text when `target` could not be replaced; `target` is then as it
// was and `fresh` is left to the caller.
std::optional<std::string> replaceFolder(const std::filesystem::path& fresh,
                                         const std::filesystem::path& target,
                                         std::string_view oldPrefix);

// Undoes a replaceFolder cut short between its two steps: when `target` is missing and a stale
// folder of `oldPrefix` beside it holds the old one, the old one goes back. Every other stale
// folder of `oldPrefix` is removed. Returns the names removed.
std::vector<std::string> restoreSetAside(const std::filesystem::path& target,
                                         std::string_view oldPrefix);

// Whether a member name of an archive listing stays inside the folder it is unpacked into:
// relative, and without a ".." component.
bool isSafeArchiveMember(std::string_view name);

// The arguments that make tar list an archive (.tar.bz2) in the form checkArchiveListing reads:
// one member a line with its type, numeric owner, size, full UTC time and escaped name.
std::vector<std::string> archiveListingArguments(const std::filesystem::path& archive);

// The arguments that make tar unpack an archive (.tar.bz2) into `folder`, without its top
// folder, as files of the user that runs it with the user's permission mask: even when that user
// is root, the archive's owners and setuid or setgid bits are not applied.
std::vector<std::string> extractionArguments(const std::filesystem::path& archive,
                                             const std::filesystem::path& folder);

// Gives everything under `folder` modes a model folder can be used with: folders readable,
// writable and searchable by their owner, files readable and writable by it, nothing writable by
// others and no setuid, setgid or sticky bits. An archive's folder of mode 000 would otherwise
// lock its owner out, and leave a folder that cannot even be deleted without root. Links are
// left alone (an unpacked model has none).
void makeModesUsable(const std::filesystem::path& folder);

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
