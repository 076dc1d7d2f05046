/*
 * Finds or makes a folder closed to other users for a local socket, and checks sockets already
 * there. Candidates are opened first and then examined through the descriptor, so type, owner and
 * mode are those of the folder opened, even if its path is replaced meanwhile. The search goes
 * from the runtime directory to a per-user name under the temporary directory and last to a fresh
 * random name.
 */
#include "Vocalquill/App/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vqapp {
namespace {

namespace fs = std::filesystem;

// The folder opened without following a link, or -1.
int openFolder(const fs::path& folder) {
  return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool privateFolderAt(int fd) {
  struct stat info {};
  // The mask 077 picks the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and
  // fails.
  return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & 077) == 0;
}

bool fits(const fs::path& folder, const std::string& name) {
  // The joined path counts its separator: "/run/user/1000" with "a.sock" is 14 + 1 + 6 = 21 bytes.
  return (folder / name).native().size() <= socketPathLimit();
}

std::string ownerText(const fs::path& path) {
  struct stat info {};
  // Looks at a link itself and not at its target, giving for example "a folder of user 1000, mode
  // 0755".
  if (lstat(path.c_str(), &info) != 0) return std::strerror(errno);
  const char* kind = S_ISLNK(info.st_mode)  ? "a link"
                     : S_ISDIR(info.st_mode) ? "a folder"
                     : S_ISREG(info.st_mode) ? "a file"
                                             : "something else";
  return std::string(kind) + " of user " + std::to_string(info.st_uid) + ", mode " +
         [&] {
           char mode[8];
           std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
           return std::string(mode);
         }();
}

}  // namespace

// One byte is left for the terminating null; on Linux the field has 108 bytes, so 107 remain.
std::size_t socketPathLimit() { return sizeof(sockaddr_un{}.sun_path) - 1; }

bool isPrivateFolder(const fs::path& folder) {
  const int fd = openFolder(folder);
  if (fd < 0) return false;
  const bool mine = privateFolderAt(fd);
  close(fd);
  return mine;
}

bool isOwnSocketInPrivateFolder(const fs::path& socket) {
  if (!socket.is_absolute() || !socket.has_filename()) return false;
  const int fd = openFolder(socket.parent_path());
  if (fd < 0) return false;
  struct stat info {};
  // The socket is looked up relative to the open descriptor, hence in the very folder that was
  // just checked.
  const bool mine = privateFolderAt(fd) &&
                    fstatat(fd, socket.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISSOCK(info.st_mode) && info.st_uid == geteuid();
  close(fd);
  return mine;
}

std::optional<SocketFolder> socketFolder(const std::string& name, std::string& problem) {
  SocketFolder chosen;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
    const fs::path folder(xdg);
    if (folder.is_absolute() && isPrivateFolder(folder) && fits(folder, name)) {
      chosen.folder = folder;
      return chosen;
    }
    chosen.note = "$XDG_RUNTIME_DIR (" + folder.string() + ") is not a private folder of this user's";
  } else {
    chosen.note = "$XDG_RUNTIME_DIR is not set";
  }

  fs::path base = "/tmp";
  // An empty or relative TMPDIR is passed over and /tmp stays.
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp == '/') base = tmp;
  const std::string own = "vocalquill-" + std::to_string(geteuid());
  const fs::path usual = base / own;
  // An existing entry is no failure yet: what it is gets decided on the descriptor below. Other
  // errors go straight on to the fresh folder.
  if (mkdir(usual.c_str(), 0700) == 0 || errno == EEXIST) {
    const int fd = openFolder(usual);
    if (fd >= 0) {
      struct stat info {};
      // A folder of ours that someone opened up (or an old umask made so) is closed again; it is
      // ours, so nobody else can have put anything in it that we would trust.
      const bool mine = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
                        info.st_uid == geteuid() &&
                        ((info.st_mode & 077) == 0 || fchmod(fd, 0700) == 0);
      close(fd);
      if (mine && fits(usual, name)) {
        chosen.folder = usual;
        return chosen;
      }
    }
    chosen.note += "; " + usual.string() + " is not this user's (" + ownerText(usual) + ")";
  }

  // Taken by someone else: a folder under a name nobody can know beforehand, made private by
  // the system in the same step.
  std::string pattern = (base / (own + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in a null.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    problem = "no private folder could be made in " + base.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  chosen.folder = fs::path(buffer.data());
  chosen.fresh = true;
  if (!fits(chosen.folder, name)) {
    // The folder was made just now and is still empty, so it is removed instead of being left
    // behind unused.
    rmdir(chosen.folder.c_str());
    problem = "no private folder in " + base.string() + " has a path short enough for a socket";
    return std::nullopt;
  }
  chosen.note += "; using " + chosen.folder.string() + " instead";
  return chosen;
}

}  // namespace vqapp
