#pragma once

// Replacing a small file so that a reader, or a crash, finds either the previous content or the
// new one whole; and recognising the temporary items our writers leave when a crash or a kill
// cuts them short.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vqapp {

// Writes `content` to a new file of its own in `target`'s folder (a unique name, created with
// O_EXCL, so no other writer and no link planted there shares it), flushes it to disk, renames it
// over `target` and flushes the folder, so the rename is on disk too. The new file has `mode`.
// Returns the failure's description; nothing is left behind on failure. The temporary file is
// named after `target` as temporaryPrefix(".<file name>.") describes.
std::optional<std::string> replaceFileAtomically(const std::filesystem::path& target,
                                                 std::string_view content, mode_t mode);

// Our writers name their temporary items "<prefix><pid>-<six letters or digits><suffix>" (or
// "<prefix><pid>.<number><suffix>"), with the process id of the writer, so that an item whose
// writer no longer runs is known to be a leftover while one of a running instance is not.
// `prefix` followed by this process's id and "-", for mkstemp-style "XXXXXX" to follow.
std::string temporaryPrefix(std::string_view prefix);

// One kind of temporary item: the start and end of its name.
struct TemporaryName {
  std::string prefix;
  std::string suffix;
};

// How long an item is trusted to be in use by a writer whose process id names a running process:
// past this, without a change, it is a leftover all the same (the id may be another program's
// by now).
inline constexpr std::chrono::hours kTemporaryItemLifetime{24};

// Whether `item` has a name of `kind` and is a leftover: its writer no longer runs, or it has not
// changed for kTemporaryItemLifetime. A name of `kind` whose middle is only six letters or digits
// (as earlier versions wrote them, without a process id) is a leftover once that old.
bool isStaleTemporary(const std::filesystem::path& item, const TemporaryName& kind);

// Removes from `folder` every item that isStaleTemporary for one of `kinds`: files, links (as
// links) and folders with what is in them. Nothing else in the folder is touched. Returns the
// names removed.
std::vector<std::string> removeStaleTemporaries(const std::filesystem::path& folder,
                                                const std::vector<TemporaryName>& kinds);

}  // namespace vqapp
