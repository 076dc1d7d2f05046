#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include "Vocalquill/Platform/Common/atomic_file.hpp"
#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/folder_watch.hpp"

namespace vqapp {
namespace {

namespace fs = std::filesystem;

// `folder` itself when it exists, else the nearest folder above it that does.
fs::path nearestExisting(fs::path folder) {
  std::error_code error;
  while (!folder.empty() && !fs::is_directory(folder, error)) {
    if (folder == folder.parent_path()) return {};
    folder = folder.parent_path();
  }
  return folder;
}

// What to watch for a file: the folder it is in and, along its chain of symbolic links, the
// folder of every file a link leads to (a file replaced there by a rename shows only in its
// folder), and the file at the end itself, for its bytes changed in place.
QStringList filePaths(const fs::path& file) {
  QStringList paths;
  auto add = [&](const fs::path& path) {
    if (path.empty()) return;
    const QString text = QString::fromStdString(path.string());
    if (!paths.contains(text)) paths.append(text);
  };
  fs::path current = file;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    add(nearestExisting(current.parent_path()));
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(current, error))) break;
    const fs::path next = fs::read_symlink(current, error);
    if (error) break;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  std::error_code error;
  if (fs::is_regular_file(current, error)) add(current);
  return paths;
}

class QtFolderWatch final : public FolderWatch {
 public:
  Subscription watch(const fs::path& folder, std::function<void()> changed) override {
    auto* watcher = new QFileSystemWatcher;
    auto arm = [watcher, folder] {
      if (!watcher->directories().isEmpty()) watcher->removePaths(watcher->directories());
      const fs::path watched = nearestExisting(folder);
      if (!watched.empty()) watcher->addPath(QString::fromStdString(watched.string()));
    };
    arm();
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watcher,
                     [arm, changed = std::move(changed)](const QString&) {
                       // A folder made or removed on the way to `folder` moves the watch up or
                       // down; what changed before the watch moved is for the caller to look at.
                       arm();
                       if (changed) changed();
                     });
    return release(watcher);
  }

  Subscription watchFile(const fs::path& file, std::function<void()> changed) override {
    auto* watcher = new QFileSystemWatcher;
    auto arm = [watcher, file] {
      if (!watcher->files().isEmpty()) watcher->removePaths(watcher->files());
      if (!watcher->directories().isEmpty()) watcher->removePaths(watcher->directories());
      watcher->addPaths(filePaths(file));
    };
    arm();
    auto heard = [arm, changed = std::move(changed)](const QString&) {
      // A file renamed over is another file, and a link may now lead elsewhere: the watch
      // follows what is there now.
      arm();
      if (changed) changed();
    };
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watcher, heard);
    QObject::connect(watcher, &QFileSystemWatcher::fileChanged, watcher, heard);
    return release(watcher);
  }

 private:
  // Silent at once, deleted later: the subscription may end inside the watcher's own signal.
  static Subscription release(QFileSystemWatcher* watcher) {
    return Subscription([watcher] {
      QObject::disconnect(watcher, nullptr, nullptr, nullptr);
      watcher->deleteLater();
    });
  }
};

}  // namespace

std::shared_ptr<FolderWatch> makeQtFolderWatch() { return std::make_shared<QtFolderWatch>(); }

}  // namespace vqapp
