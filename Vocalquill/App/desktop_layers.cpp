/*
 * Fills the set of Linux layers in one pass, and the order matters where one layer is built from
 * another: the HTTP layer takes the defaults, and the permissions take the microphones.
 */
#include "Vocalquill/App/desktop_layers.hpp"

#include "Vocalquill/App/system_http.hpp"
#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Linux/microphone_probe.hpp"

namespace vqapp {

DesktopLayers desktopLayers() {
  DesktopLayers layers;
  layers.defaults = std::make_shared<JsonFileDefaults>(JsonFileDefaults::defaultFile());
  layers.keychain = systemKeychain();
  layers.http = makeSystemHttp(layers.defaults);
  layers.microphones = makePortAudioSystem(microphone_probe::besideExecutable());
  // Shares the audio system stored above; moved ahead of it, this call would receive a null
  // pointer.
  layers.permissions = makeLinuxPermissions(layers.microphones);
  layers.accessibility = makeAtspiAccessibility();
  layers.speech = makeLinuxSpeechFramework();
  layers.urlOpener = makeXdgUrlOpener();
  layers.loginItem = makeXdgLoginItem();
  layers.eventTap = makeXInputEventTap();
  layers.clipboard = makeX11Clipboard();
  layers.activeWindow = makeX11ActiveWindow();
  layers.folderWatch = makeQtFolderWatch();
  return layers;
}

}  // namespace vqapp
