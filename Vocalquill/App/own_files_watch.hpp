#pragma once

// The settings file and the dictionary while the application runs. Each is watched: a change on
// disk (a file that was moved aside, fixed and put back; a hand edit; a link pointed elsewhere)
// is taken up at once, as at a start, and the session is rebuilt with what it holds. What could
// not be read is said (unreadable_files.hpp) and stays said until the file is taken up again.
//
// The settings store itself looks at its file before every write (defaults.hpp), so nothing here
// is needed for a change never to be written over; the watch makes the change count without
// waiting for the next write.

#include <filesystem>
#include <functional>
#include <memory>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/Platform/Common/unreadable_file.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/folder_watch.hpp"
#include "Vocalquill/Platform/observers.hpp"

namespace vqapp {

class OwnFilesWatch : public std::enable_shared_from_this<OwnFilesWatch> {
 public:
  struct Environment {
    std::shared_ptr<Queue> main;
    // Reads the dictionary, which may be large, off the main queue. Must outlive the watch.
    Queue* worker = nullptr;
    std::shared_ptr<Defaults> defaults;
    std::filesystem::path dictionary;
    // May be empty: the files are then looked at only at start (and the settings file before
    // each write).
    std::shared_ptr<FolderWatch> folderWatch;
    // Rebuilds the session: it reads the settings and the dictionary again.
    std::function<void()> rebuild;
  };

  // Main queue: says at once what the settings store could not read, checks the dictionary on
  // the worker, and from then on follows both files.
  static std::shared_ptr<OwnFilesWatch> start(Environment environment,
                                              std::weak_ptr<AppState> appState);

 private:
  OwnFilesWatch(Environment environment, std::weak_ptr<AppState> appState)
      : env_(std::move(environment)), appState_(std::move(appState)) {}

  // Main queue: the store took up its file.
  void settingsTakenUp(bool valuesChanged);
  // Worker: looks at the dictionary; takes it up when it is not what was seen last.
  void lookAtDictionary(bool atStart);
  // Main queue: the dictionary was taken up.
  void dictionaryTakenUp(const std::optional<UnreadableFile>& unreadable, bool atStart);
  // Runs `action` on the main queue while the watch lives.
  void onMain(std::function<void(OwnFilesWatch&)> action);

  Environment env_;
  std::weak_ptr<AppState> appState_;
  Subscription settingsTakenUpSubscription_;
  Subscription settingsWatch_;
  Subscription dictionaryWatch_;
  // Worker only: what the dictionary was when it was last looked at, and where its bytes were
  // kept when they were moved aside.
  FileState dictionarySeen_;
  std::optional<std::filesystem::path> dictionaryKept_;
};

}  // namespace vqapp
