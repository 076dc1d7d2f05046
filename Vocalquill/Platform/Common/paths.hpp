#pragma once

// The application's folders on Linux, after the XDG base-directory rules. Each is read from the
// environment on every call, so a test can point them at temp folders.

#include <filesystem>
#include <string>

namespace vqapp::Paths {

// $XDG_DATA_HOME/Vocalquill (default ~/.local/share/Vocalquill): the application folder.
std::filesystem::path applicationSupport();
// $XDG_CONFIG_HOME/Vocalquill (default ~/.config/Vocalquill): the settings file.
std::filesystem::path configDirectory();
// $XDG_STATE_HOME/Vocalquill (default ~/.local/state/Vocalquill): the log store.
std::filesystem::path stateDirectory();
// A path as the user is shown it: inside the home folder it starts with "~".
std::string shownPath(const std::filesystem::path& path);

}  // namespace vqapp::Paths

namespace vqapp {

// "dict.json" in the application folder; the folder is created when it is missing.
std::filesystem::path dictionaryFilePath();

}  // namespace vqapp
