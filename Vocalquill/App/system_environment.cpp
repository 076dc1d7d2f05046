/*
 * Fills one SessionManagerEnvironment from the desktop layers, partly with shared objects and
 * partly with factories that run later, when an engine or a window is wanted. The factories
 * capture the main queue, settings, audio and HTTP layers by value, so they stay usable after the
 * layers argument is gone. Local engines of both kinds pass through one template, which wraps the
 * service in callbacks of a common shape. Audio has to be settled before the engine factories are
 * built, since they copy whatever env.audio holds at that moment.
 */
#include "Vocalquill/App/system_environment.hpp"

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include "Vocalquill/Binding/Async.hpp"
#include "Vocalquill/Engines/local_whisper_service.hpp"
#include "Vocalquill/Engines/model_catalog.hpp"
#include "Vocalquill/Engines/sherpa_onnx_service.hpp"
#include "Vocalquill/Engines/whisper_model_store.hpp"
#include "Vocalquill/Platform/Common/clip_audio_system.hpp"
#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/active_window.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Platform/whisper.hpp"
#include "Vocalquill/Services/api_key_store.hpp"
#include "Vocalquill/Services/http_transport_service.hpp"
#include "Vocalquill/Views/dictation_overlay_widget.hpp"
#include "Vocalquill/Views/polish_badge_widget.hpp"
#include "Vocalquill/Views/qt_screens.hpp"

namespace vqapp {
namespace {

// A local engine as the coordinator holds it: the service, the setters of its two delivery
// callbacks and of its error callback, and its preload.
template <class Service>
DeliveringEngine delivering(std::shared_ptr<Service> service, std::function<void()> preload,
                            std::string modelName) {
  // The engine and each setter below share ownership of the service, so it lives as long as any
  // one of them is kept. Setting a callback again replaces the one before it, as the service has a
  // single slot for each.
  DeliveringEngine engine;
  engine.stt = service;
  engine.setDelivery = [service](std::function<void(const std::string&)> partial,
                                 std::function<void(const std::string&)> segment) {
    service->onPartialTranscript = std::move(partial);
    service->onSegmentTranscript = std::move(segment);
  };
  engine.setOnError = [service](std::function<void(const std::string&)> error) {
    service->onError = std::move(error);
  };
  engine.setOnLoadResult =
      [service](std::function<void(const std::optional<std::string>&)> loaded) {
        service->onLoadResult = std::move(loaded);
      };
  engine.preload = std::move(preload);
  engine.modelName = std::move(modelName);
  return engine;
}

}  // namespace

SessionManagerEnvironment systemEnvironment(std::shared_ptr<Queue> mainQueue,
                                            const DesktopLayers& layers) {
  SessionManagerEnvironment env;
  env.mainQueue = mainQueue;
  env.defaults = layers.defaults;
  // The key is looked up at each call, under the provider's name, and no copy of it is kept here.
  env.loadApiKey = [keychain = layers.keychain](const std::string& provider) {
    return keychainLoad(*keychain, "api-key", provider);
  };
  env.audio = layers.microphones;
  env.permissions = layers.permissions;
  // An unset and an empty variable both keep the microphone. This stands before the engine
  // factories, so that a local engine hears the clip too; moved below them, they would still hold
  // the device's audio.
  if (const char* clip = std::getenv("VOCALQUILL_AUDIO_CLIP"); clip != nullptr && *clip != '\0') {
    if (auto buffer = readWavFile(clip)) {
      // Permissions are built from env.audio, so the clip must already be in place on the next
      // assignment.
      env.audio = std::make_shared<ClipAudioSystem>(*buffer, ClipAudioSystem::Delivery::paced);
      // The clip counts as an authorized microphone.
      env.permissions = makeLinuxPermissions(env.audio);
      Logger::app().info("Audio from a recorded clip");
    } else {
      Logger::app().error("Audio clip unreadable; using the microphone");
    }
  }
  env.accessibility = layers.accessibility;
  env.eventTap = layers.eventTap;
  env.clipboard = layers.clipboard;
  env.activeWindow = layers.activeWindow;
  env.http = layers.http;
  env.speech = layers.speech;
  env.screens = std::make_shared<QtScreens>();
  env.overlayWindow = [](DictationOverlayContent& content) -> std::unique_ptr<OverlayWindow> {
    return std::make_unique<DictationOverlayWidget>(content);
  };
  env.badgeWindow = []() -> std::unique_ptr<BadgeWindow> {
    return std::make_unique<PolishBadgeWidget>();
  };
  env.core = makeBindingSessionCore();
  // The model sources are read from the settings at each call, so a change there counts without a
  // new environment.
  env.whisperModelFolder = [defaults = env.defaults](const std::string& name) {
    return WhisperModelStore::modelFolder(name, ModelSources::from(*defaults));
  };
  // An id that names no known model gives an empty path.
  env.sherpaInstallDirectory = [](const std::string& id) -> std::filesystem::path {
    auto model = sherpaONNXModelFromRawValue(id);
    return model ? installDirectory(*model) : std::filesystem::path();
  };
  env.folderWatch = layers.folderWatch;
  env.makeSherpaONNXService =
      [mainQueue, defaults = env.defaults, audio = env.audio, http = env.http](
          const std::string& id,
          const std::vector<std::string>& terms) -> std::optional<DeliveringEngine> {
    // An unknown id ends here, before a service is made. The model sources further down are read
    // when the service is created, not when the environment is.
    auto model = sherpaONNXModelFromRawValue(id);
    if (!model) return std::nullopt;
    SherpaONNXService::Environment engineEnv;
    engineEnv.main = mainQueue;
    engineEnv.defaults = defaults;
    engineEnv.audio = audio;
    engineEnv.vadModels.main = mainQueue;
    engineEnv.vadModels.http = http;
    engineEnv.vadModels.sources = ModelSources::from(*defaults);
    auto service = SherpaONNXService::create(*model, terms, std::nullopt, engineEnv);
    return delivering(
        service, [service] { service->preload(); }, std::string(displayName(*model)));
  };
  // The folder only supplies the name shown for the engine; the service itself gets its model
  // sources from the settings.
  env.makeLocalWhisperService =
      [mainQueue, defaults = env.defaults, audio = env.audio,
       http = env.http](const std::filesystem::path& folder) -> std::optional<DeliveringEngine> {
    LocalWhisperService::Environment engineEnv;
    engineEnv.main = mainQueue;
    engineEnv.defaults = defaults;
    engineEnv.audio = audio;
    engineEnv.whisper = makeSherpaWhisperPlatform(mainQueue);
    engineEnv.vadModels.main = mainQueue;
    engineEnv.vadModels.http = http;
    engineEnv.vadModels.sources = ModelSources::from(*defaults);
    engineEnv.sources = ModelSources::from(*defaults);
    auto service = LocalWhisperService::create(engineEnv);
    // Loads the recogniser unless it already is. The folder is "openai_whisper-<size>".
    std::string size = folder.filename().string();
    // Cuts at the first dash only, so "openai_whisper-large-v3" gives "large-v3" and the name
    // "Whisper large-v3". A folder without a dash keeps its whole name.
    if (auto dash = size.find('-'); dash != std::string::npos) size = size.substr(dash + 1);
    return delivering(
        service, [service] { service->loadModel(); }, "Whisper " + size);
  };
  env.observeDidBecomeActive = [mainQueue](std::function<void()> block) {
    // Needs the application object to exist. No receiver is named, so the connection lasts as long
    // as that object, and each call adds another. The block is queued rather than run inside the
    // signal.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged,
                     [mainQueue, block](Qt::ApplicationState state) {
                       if (state == Qt::ApplicationActive) mainQueue->async(block);
                     });
  };
  return env;
}

SessionManagerEnvironment systemEnvironment(std::shared_ptr<Queue> mainQueue) {
  // The temporary layers end with this call; the environment keeps its own copies of the members
  // it uses.
  return systemEnvironment(std::move(mainQueue), desktopLayers());
}

}  // namespace vqapp
