#pragma once

// Replacing a small file so that a reader, or a crash, finds either the previous content or the
// new one whole; moving a file without ever replacing another; following a file's symbolic
// links to the file they lead to; and recognising the temporary items our writers leave when a
// crash or a kill cuts them short.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vqapp {

// What a writer makes under a temporary name.
enum class TemporaryItem { file, folder };

// One kind of temporary item: the start and end of its name, and whether the writer makes a file
// or a folder under it. Our writers name every temporary item "<prefix><pid>-<random><suffix>":
// the process id of the writer in decimal, and exactly kTemporaryRandomLength lower-case
// hexadecimal digits. The cleanup at start removes nothing but names of exactly that form, and
// of them only the kind of item the writer makes, so a user's ".settings.json.backup" beside ours,
// or a folder of the user's under the very name of a settings copy, is never taken for ours.
struct TemporaryName {
  std::string prefix;
  std::string suffix;
  TemporaryItem item;
};
inline constexpr std::size_t kTemporaryRandomLength = 12;

// A new name of `kind` for this process, with a fresh random part.
std::string temporaryName(const TemporaryName& kind);

// The writer's process id when `name` is exactly a temporary name of `kind`; nothing otherwise.
std::optional<pid_t> temporaryNameWriter(std::string_view name, const TemporaryName& kind);

// Creates a new file of `kind` (a kind of files) in `folder` with `mode` (O_EXCL, so no other
// writer and no link planted there shares it) and returns its open descriptor; -1 on failure, errno
// kept.
int createTemporaryFile(const std::filesystem::path& folder, const TemporaryName& kind, mode_t mode,
                        std::filesystem::path& created);
// Creates a new folder of `kind` (a kind of folders) in `folder`, readable and searchable by its
// owner only.
std::optional<std::filesystem::path> createTemporaryFolder(const std::filesystem::path& folder,
                                                           const TemporaryName& kind);

// The temporary copies replaceFileAtomically writes beside `target`: ".<file name>.tmp-".
TemporaryName atomicCopyName(const std::filesystem::path& target);

// How many links a chain may have before it counts as a loop; the kernel's own limit.
inline constexpr int kMaxLinkHops = 40;

// The file that `path` stands for: `path` itself unless it is a symbolic link, else the end of
// its chain of links (each relative link read from its own folder), whether or not anything is
// there. Why not, for a chain that loops (or is longer than kMaxLinkHops) or a link that cannot
// be read. Links in the folders above are left to the file system: they change nothing of where
// a file's folder is.
std::variant<std::filesystem::path, std::string> linkEnd(const std::filesystem::path& path);

// Why a file whose links end where there is nothing cannot be read or written.
std::string linkToNothing(const std::filesystem::path& end);

// Where a file's bytes are.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// Run once the new content is on disk, just before it takes the target's place, with the file
// it is about to replace (the end of the target's links): a failure text stops the replacement,
// which then leaves nothing behind and returns that text.
using BeforeReplace = std::function<std::optional<std::string>(const std::filesystem::path& end)>;

// Writes `content` to a new file of its own in `target`'s folder (atomicCopyName), flushes it to
// disk, renames it over `target` and flushes the folder, so the rename is on disk too. The new
// file has `mode`. A target that is a symbolic link stays one: the new file is written beside
// the file the link leads to and takes that file's place; a link to nothing, or a chain of links
// that loops, is not written through. Returns the failure's description; nothing is left behind
// on failure. `written`, when given, receives where the new file's bytes are.
std::optional<std::string> replaceFileAtomically(const std::filesystem::path& target,
                                                 std::string_view content, mode_t mode,
                                                 const BeforeReplace& beforeReplace = {},
                                                 FileId* written = nullptr);

// Renames `from` to `to` only when nothing exists at `to` (on file systems without
// RENAME_NOREPLACE, through a hard link, which fails the same way). 0, or the errno value: EEXIST
// when `to` is taken.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// How long an item is trusted to be in use by a writer whose process id names a running process:
// past this, without a change, it is a leftover all the same (the id may be another program's
// by now).
inline constexpr std::chrono::hours kTemporaryItemLifetime{24};

// Whether `item` has a name of `kind`, is the kind of item its writer makes (a file, or a folder;
// never a link, which no writer of ours makes), and is a leftover: its writer no longer runs, or
// it has not changed for kTemporaryItemLifetime.
bool isStaleTemporary(const std::filesystem::path& item, const TemporaryName& kind);

// Removes from `folder` every item that isStaleTemporary for one of `kinds`: files, and folders
// with what is in them. Nothing else in the folder is touched. Returns the names removed.
std::vector<std::string> removeStaleTemporaries(const std::filesystem::path& folder,
                                                const std::vector<TemporaryName>& kinds);

}  // namespace vqapp
