/*
 * Builds the environment a settings window works with from two kinds of parts. Queues and model
 * and dictionary services live in function statics filled on the first call, while the platform
 * layers are taken afresh from each call's arguments. The returned value shares ownership of the
 * services, so closing a window does not end them.
 */
#include "Vocalquill/App/settings_services.hpp"

#include "Vocalquill/Engines/whisper_hub_fetch.hpp"
#include "Vocalquill/Settings/provider_origins.hpp"

namespace vqapp {

SettingsEnvironment settingsServices(std::shared_ptr<Queue> main, const DesktopLayers& layers) {
  // Deliberately never destroyed: its thread may still be inside an exchange at exit.
  static auto* network =
      new std::shared_ptr<Queue>(std::make_shared<SerialQueue>("com.vocalquill.settings.network"));
  // Likewise: downloads and scans outlive every settings window, and run to their end.
  static auto* worker =
      new std::shared_ptr<Queue>(std::make_shared<SerialQueue>("com.vocalquill.settings.models"));
  SettingsEnvironment environment{main,        *network,         layers.defaults, layers.keychain,
                                  layers.http, providerOrigins()};
  auto sources = ModelSources::from(*layers.defaults);
  static auto* services = new SettingsEnvironment(environment);
  // Null only on the first call, when the static copy has just been taken; later calls skip the
  // block, so these services keep the first call's main queue and HTTP layer.
  if (!services->sherpaModels) {
    SherpaONNXDownloadManager::Environment models;
    models.main = main;
    models.http = environment.http;
    models.sources = sources;
    services->sherpaModels = SherpaONNXDownloadManager::create(std::move(models));
    services->whisperModels = std::make_shared<LocalWhisperDownloadManager>(sources);
    services->whisperDownloads = WhisperDownloadService::make(
        main, *worker, sources, makeWhisperHubFetch(environment.http, sources));
    // Scans get their own serial queue; on the worker they would wait behind downloads.
    services->dictionaryScanner = DictionaryScanner::make(
        main, std::make_shared<SerialQueue>("com.vocalquill.settings.scan"));
  }
  // Needed on every call, the first included: the static copy was filled, not this local one.
  environment.sherpaModels = services->sherpaModels;
  environment.whisperModels = services->whisperModels;
  environment.whisperDownloads = services->whisperDownloads;
  environment.dictionaryScanner = services->dictionaryScanner;
  environment.loginItem = layers.loginItem;
  environment.permissions = layers.permissions;
  environment.accessibility = layers.accessibility;
  environment.urlOpener = layers.urlOpener;
  environment.speech = layers.speech;
  return environment;
}

}  // namespace vqapp
