/*
 * Words the notice for a settings or dictionary file that could not be read, and sets or clears it
 * in the AppState. Reporting and clearing share one key per file, so the two files' notices do not
 * replace each other. Whether the file was moved aside or stays in place decides what the user is
 * told to do.
 */
#include "Vocalquill/App/unreadable_files.hpp"

#include "Vocalquill/Platform/Common/paths.hpp"
#include "Vocalquill/Platform/log.hpp"

namespace vqapp {
namespace {

// The notices of the two files, one each.
const char* noticeKey(OwnFile which) {
  return which == OwnFile::settings ? "settings" : "dictionary";
}

}  // namespace

std::string unreadableFileNotice(const UnreadableFile& file, OwnFile which) {
  const std::string name = file.file.filename().string();
  const std::string folder = Paths::shownPath(file.file.parent_path());
  std::string text = name + " could not be read (" + file.reason + "), so ";
  text += which == OwnFile::settings ? "Vocalquill uses its default settings. "
                                     : "no dictionary terms are used. ";
  // A file kept under another name has to be renamed back by the user, so this case returns before
  // the text about a file still in place.
  if (file.keptAs) {
    return text + "The file was kept as " + file.keptAs->filename().string() + " in " + folder +
           ": fix it there and rename it back to " + name + ", and Vocalquill takes it up at once.";
  }
  // A linked settings file reads "The file it links to, ~/dots/settings.json, is left as it is,
  // and no change of a setting is saved over it"; one without a link reads "The file is left as it
  // is in" and its folder.
  text += file.linkedTo ? "The file it links to, " + Paths::shownPath(*file.linkedTo) + ", is"
                        : "The file is";
  text += " left as it is";
  if (!file.linkedTo) text += " in " + folder;
  text += which == OwnFile::settings ? ", and no change of a setting is saved over it"
                                     : ", and no scan is saved over it";
  return text + "; once it can be read, Vocalquill takes it up at once.";
}

void reportUnreadableFile(AppState& appState, const UnreadableFile& file, OwnFile which) {
  // The log line gives file names without their folders and leaves out a link's target; the notice
  // shows those.
  const std::string what =
      file.keptAs ? "kept as " + file.keptAs->filename().string() : std::string("left as it is");
  Logger::app().error("{} could not be read ({}); {}; {}", Public(file.file.filename().string()),
                      Public(file.reason), Public(what),
                      Public(which == OwnFile::settings ? "using the default settings"
                                                        : "no dictionary terms are used"));
  appState.setFileNotice(noticeKey(which), unreadableFileNotice(file, which));
}

void reportFileTakenUp(AppState& appState, OwnFile which) {
  appState.setFileNotice(noticeKey(which), std::nullopt);
}

}  // namespace vqapp
