#pragma once

// File steps shared by the model installers: uniquely named temporary siblings, a move that never
// replaces what is already there, archive member checks and free space.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The volume's free capacity for `location` in whole megabytes (MiB); 0 when unreadable.
std::int64_t availableDiskSpaceMB(const std::filesystem::path& location);

// Whether an item of any kind (a dangling link included) exists at `path`.
bool itemExists(const std::filesystem::path& path);

}  // namespace vqapp::model_files
