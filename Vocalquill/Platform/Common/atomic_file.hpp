#pragma once

// Replacing a small file so that a reader, or a crash, finds either the previous content or the
// new one whole; moving a file without ever replacing another; and recognising the temporary
// items our writers leave when a crash or a kill cuts them short.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vqapp {

// One kind of temporary item: the start and end of its name. Our writers name every temporary
// item "<prefix><pid>-<random><suffix>": the process id of the writer in decimal, and exactly
// kTemporaryRandomLength lower-case hexadecimal digits. The cleanup at start removes nothing but
// names of exactly that form, so a user's ".settings.json.backup" or ".settings.json.2024-orig"
// beside ours is never taken for one of them.
struct TemporaryName {
  std::string prefix;
  std::string suffix;
};
inline constexpr std::size_t kTemporaryRandomLength = 12;

// A new name of `kind` for this process, with a fresh random part.
std::string temporaryName(const TemporaryName& kind);

// The writer's process id when `name` is exactly a temporary name of `kind`; nothing otherwise.
std::optional<pid_t> temporaryNameWriter(std::string_view name, const TemporaryName& kind);

// Creates a new file of `kind` in `folder` with `mode` (O_EXCL, so no other writer and no link
// planted there shares it) and returns its open descriptor; -1 on failure, errno kept.
int createTemporaryFile(const std::filesystem::path& folder, const TemporaryName& kind, mode_t mode,
                        std::filesystem::path& created);
// Creates a new folder of `kind` in `folder`, readable and searchable by its owner only.
std::optional<std::filesystem::path> createTemporaryFolder(const std::filesystem::path& folder,
                                                           const TemporaryName& kind);

// The temporary copies replaceFileAtomically writes beside `target`: ".<file name>.tmp-".
TemporaryName atomicCopyName(const std::filesystem::path& target);

// Writes `content` to a new file of its own in `target`'s folder (atomicCopyName), flushes it to
// disk, renames it over `target` and flushes the folder, so the rename is on disk too. The new
// file has `mode`. Returns the failure's description; nothing is left behind on failure.
std::optional<std::string> replaceFileAtomically(const std::filesystem::path& target,
                                                 std::string_view content, mode_t mode);

// Renames `from` to `to` only when nothing exists at `to` (on file systems without
// RENAME_NOREPLACE, through a hard link, which fails the same way). 0, or the errno value: EEXIST
// when `to` is taken.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// How long an item is trusted to be in use by a writer whose process id names a running process:
// past this, without a change, it is a leftover all the same (the id may be another program's
// by now).
inline constexpr std::chrono::hours kTemporaryItemLifetime{24};

// Whether `item` has a name of `kind` and is a leftover: its writer no longer runs, or it has not
// changed for kTemporaryItemLifetime.
bool isStaleTemporary(const std::filesystem::path& item, const TemporaryName& kind);

// Removes from `folder` every item that isStaleTemporary for one of `kinds`: files, links (as
// links) and folders with what is in them. Nothing else in the folder is touched. Returns the
// names removed.
std::vector<std::string> removeStaleTemporaries(const std::filesystem::path& folder,
                                                const std::vector<TemporaryName>& kinds);

}  // namespace vqapp
