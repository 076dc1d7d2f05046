#pragma once

// The platform layers of this desktop that the application builds once, at start, and hands to
// everything that works with them: the coordinator (system_environment.hpp) and every settings
// window (settings_services.hpp). Nothing else builds a Linux layer.

#include <memory>

#include "Vocalquill/Platform/accessibility.hpp"
#include "Vocalquill/Platform/audio.hpp"
#include "Vocalquill/Platform/defaults.hpp"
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
};

DesktopLayers desktopLayers();

}  // namespace vqapp
