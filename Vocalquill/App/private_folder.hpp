#pragma once

// The user's own folder for the local socket through which a later start asks the running
// Vocalquill for its window (and, where there is no X display to arbitrate, for the lock that
// keeps a second one out). Only a folder of this user's alone will do: another user who could
// put a file, a folder or a link of that name there first could keep Vocalquill from answering,
// or listen in its place.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vqapp {

// Whether `folder` is a folder of the effective user's alone: opened without following a link
// at its last step, owned by the user, closed to everyone else (mode 0700 or stricter).
bool isPrivateFolder(const std::filesystem::path& folder);

// Whether `socket` is a socket of the effective user's in a private folder of theirs, looked at
// without following a link.
bool isOwnSocketInPrivateFolder(const std::filesystem::path& socket);

struct SocketFolder {
  std::filesystem::path folder;
  // Why the usual places were passed over (empty when $XDG_RUNTIME_DIR served).
  std::string note;
  // Whether the folder was made under a fresh name just now (nobody else will use it).
  bool fresh = false;
};

// The folder for a socket named `name`, from the environment: $XDG_RUNTIME_DIR when it is
// private and the socket's path fits an address; else ${TMPDIR:-/tmp}/vocalquill-<uid>, made
// private if it is missing; else, where that name is taken by someone else (a folder of another
// user, a link, a file), a fresh folder of the user's own made under a name nobody can guess
// (vocalquill-<uid>-XXXXXX). Nothing when even that cannot be made; `problem` says why.
std::optional<SocketFolder> socketFolder(const std::string& name, std::string& problem);

// The longest path a local socket's address can hold.
std::size_t socketPathLimit();

}  // namespace vqapp
