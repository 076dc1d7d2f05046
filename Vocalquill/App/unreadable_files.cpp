#include "Vocalquill/App/unreadable_files.hpp"

#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/Platform/Common/paths.hpp"
#include "Vocalquill/Platform/log.hpp"

namespace vqapp {

std::string unreadableFileNotice(const UnreadableFile& file, OwnFile which) {
  const std::string name = file.file.filename().string();
  const std::string folder = Paths::shownPath(file.file.parent_path());
  std::string text = name + " could not be read (" + file.reason + "), so ";
  text += which == OwnFile::settings ? "Vocalquill started with default settings. "
                                     : "no dictionary terms are used. ";
  if (file.keptAs) {
    text += "The file was kept as " + file.keptAs->filename().string() + " in " + folder + ".";
  } else if (which == OwnFile::settings) {
    text += "The file is left as it is in " + folder +
            ", and no change of a setting is saved until it can be read.";
  } else {
    text += "The file is left as it is in " + folder +
            "; a scan in Settings → Dictionary writes a new one in its place.";
  }
  return text;
}

void reportUnreadableFile(AppState& appState, const UnreadableFile& file, OwnFile which) {
  const std::string what =
      file.keptAs ? "kept as " + file.keptAs->filename().string() : std::string("left as it is");
  Logger::app().error("{} could not be read ({}); {}; {}", Public(file.file.filename().string()),
                      Public(file.reason), Public(what),
                      Public(which == OwnFile::settings ? "starting on default settings"
                                                        : "no dictionary terms are used"));
  appState.addFileNotice(unreadableFileNotice(file, which));
}

void checkOwnFilesAtStart(const SessionManagerEnvironment& environment, Queue& worker,
                          std::weak_ptr<AppState> appState) {
  if (auto settings = environment.defaults->unreadableFile()) {
    if (auto state = appState.lock()) reportUnreadableFile(*state, *settings, OwnFile::settings);
  }
  const auto dictionary =
      environment.dictionaryPath ? environment.dictionaryPath() : dictionaryFilePath();
  worker.async([dictionary, appState, main = environment.mainQueue] {
    auto unreadable = checkOwnJsonFile(dictionary, kMaxCheckedDictionaryBytes);
    if (!unreadable) return;
    main->async([appState, unreadable = std::move(*unreadable)] {
      if (auto state = appState.lock())
        reportUnreadableFile(*state, unreadable, OwnFile::dictionary);
    });
  });
}

}  // namespace vqapp
