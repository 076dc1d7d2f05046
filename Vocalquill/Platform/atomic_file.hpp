#pragma once

// Replacing a small file so that a reader, or a crash, finds either the previous content or the
// new one whole.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vqapp {

// Writes `content` to a new file of its own in `target`'s folder (a unique name, created with
// O_EXCL, so no other writer and no link planted there shares it), flushes it to disk, renames it
// over `target` and flushes the folder, so the rename is on disk too. The new file has `mode`.
// Returns the failure's description; nothing is left behind on failure.
std::optional<std::string> replaceFileAtomically(const std::filesystem::path& target,
                                                 std::string_view content, mode_t mode);

}  // namespace vqapp
