#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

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
    // Silent at once, deleted later: the subscription may end inside the watcher's own signal.
    return Subscription([watcher] {
      QObject::disconnect(watcher, nullptr, nullptr, nullptr);
      watcher->deleteLater();
    });
  }
};

}  // namespace

std::shared_ptr<FolderWatch> makeQtFolderWatch() { return std::make_shared<QtFolderWatch>(); }

}  // namespace vqapp
