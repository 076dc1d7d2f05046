#pragma once

// Telling the user of a file of ours that could not be read (the settings file, the dictionary),
// at start or when it was taken up while the application ran: the log says so, and the menu-bar
// and settings windows show it until the file is taken up again.

#include <cstddef>
#include <string>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/Platform/Common/unreadable_file.hpp"

namespace vqapp {

// What the file holds decides what its loss means to the user.
enum class OwnFile { settings, dictionary };

// The dictionary file is checked whole before its terms are used; one larger than this is left
// to the core's reader.
inline constexpr std::size_t kMaxCheckedDictionaryBytes = 64 * 1024 * 1024;

// "settings.json could not be read (line 3, column 1: …), so Vocalquill uses its default
// settings. The file was kept as settings.json.unreadable-2025-06-01 in ~/.config/Vocalquill:
// fix it there and rename it back to settings.json, and Vocalquill takes it up at once."
std::string unreadableFileNotice(const UnreadableFile& file, OwnFile which);

// Main queue: logs `file` and shows its notice, in place of an earlier one of the same file.
void reportUnreadableFile(AppState& appState, const UnreadableFile& file, OwnFile which);

// Main queue: the file was taken up as it is on disk now, and read: its notice goes.
void reportFileTakenUp(AppState& appState, OwnFile which);

}  // namespace vqapp
