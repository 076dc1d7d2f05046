#pragma once

// Telling the user of a file of ours that could not be read at start: the settings file, which
// the settings store moved aside or left alone as it started, and the dictionary, checked here.
// The log says so, and the menu-bar and settings windows show it for the rest of the run.

#include <cstddef>
#include <memory>
#include <string>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/Platform/Common/unreadable_file.hpp"
#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp {

struct SessionManagerEnvironment;

// What the file holds decides what its loss means to the user.
enum class OwnFile { settings, dictionary };

// The dictionary file is checked whole before its terms are used; one larger than this is left
// to the core's reader.
inline constexpr std::size_t kMaxCheckedDictionaryBytes = 64 * 1024 * 1024;

// "settings.json could not be read (line 3, column 1: …), so Vocalquill started with default
// settings. The file was kept as settings.json.unreadable-2025-06-01 in ~/.config/Vocalquill."
std::string unreadableFileNotice(const UnreadableFile& file, OwnFile which);

// Main queue: logs `file` and shows its notice.
void reportUnreadableFile(AppState& appState, const UnreadableFile& file, OwnFile which);

// Main queue, at start: reports the settings store's file, and checks the dictionary file on
// `worker`, reporting it back on the main queue.
void checkOwnFilesAtStart(const SessionManagerEnvironment& environment, Queue& worker,
                          std::weak_ptr<AppState> appState);

}  // namespace vqapp
