#pragma once

// The platform layers of this desktop that the application builds once, at start, and hands to
// everything that works with them: the coordinator (system_environment.hpp) and every settings
// window (settings_services.hpp). desktopLayers() builds every Linux layer of the application
// (the HTTP layer through system_http.hpp) but these, each built where what it serves is made:
// - the main queue (QtMainQueue, main.cpp), first of all: the application's main executor is
//   set on it before anything runs, and the coordinator and the settings windows are handed it;
// - the menu-bar window's pasteboard (QtPasteboard, main.cpp), which that window alone uses;
// - the permissions over a recorded clip (system_environment.cpp), which replace the
//   microphones' when VOCALQUILL_AUDIO_CLIP replaces the microphones;
// - the Whisper recogniser (system_environment.cpp), one for each local Whisper engine the
//   coordinator makes, answering on the main queue;
// - the audio converter (makeAudioConverter, in Engines/), one for each recording whose format
//   the engine must convert.

#include <memory>

#include "Vocalquill/Platform/accessibility.hpp"
#include "Vocalquill/Platform/active_window.hpp"
#include "Vocalquill/Platform/audio.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/event_tap.hpp"
#include "Vocalquill/Platform/folder_watch.hpp"
#include "Vocalquill/Platform/http.hpp"
#include "Vocalquill/Platform/keychain.hpp"
#include "Vocalquill/Platform/login_item.hpp"
#include "Vocalquill/Platform/permissions.hpp"
#include "Vocalquill/Platform/speech.hpp"
#include "Vocalquill/Platform/url_opener.hpp"

namespace vqapp {

struct DesktopLayers {
  // The settings file.
  std::shared_ptr<Defaults> defaults;
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<Http> http;
  // The machine's microphones, and the permissions that look at them. A dictation may record
  // from a clip instead (VOCALQUILL_AUDIO_CLIP); the Permissions tab still shows the devices.
  std::shared_ptr<AudioSystem> microphones;
  std::shared_ptr<Permissions> permissions;
  std::shared_ptr<Accessibility> accessibility;
  std::shared_ptr<SpeechFramework> speech;
  std::shared_ptr<UrlOpener> urlOpener;
  std::shared_ptr<LoginItem> loginItem;
  // The coordinator's alone: the key, the selections and the keystrokes of a paste, the focused
  // window, and the watch of our own files.
  std::shared_ptr<EventTap> eventTap;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<ActiveWindow> activeWindow;
  std::shared_ptr<FolderWatch> folderWatch;
};

DesktopLayers desktopLayers();

}  // namespace vqapp
