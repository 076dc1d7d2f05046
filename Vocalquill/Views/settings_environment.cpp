/*
 * Assembles the settings environment from the system's own layers. The two queues and the
 * long-lived services are made on the first call and kept for the rest of the process, while the
 * keychain, HTTP layer and origins are asked for on each call. The shared services keep the main
 * queue, model sources and HTTP layer of that first call, whatever later calls pass in.
 */
#include "Vocalquill/Views/settings_environment.hpp"

#include "Vocalquill/App/system_http.hpp"
#include "Vocalquill/Platform/Linux/factories.hpp"

namespace vqapp {

SettingsEnvironment SettingsEnvironment::system(std::shared_ptr<Queue> main,
                                                std::shared_ptr<Defaults> defaults) {
  // Deliberately never destroyed: its thread may still be inside an exchange at exit.
  static auto* network =
      new std::shared_ptr<Queue>(std::make_shared<SerialQueue>("com.vocalquill.settings.network"));
  // Likewise: downloads and scans outlive every settings window, and run to their end.
  static auto* worker =
      new std::shared_ptr<Queue>(std::make_shared<SerialQueue>("com.vocalquill.settings.models"));
  SettingsEnvironment environment{
      main, *network, defaults, systemKeychain(), makeSystemHttp(defaults), providerOrigins()};
  auto sources = ModelSources::from(*defaults);
  // Starts as a copy whose service fields are still null. A null sherpaModels marks the first
  // call, and that one field answers for the whole group set below it.
  static auto* services = new SettingsEnvironment(environment);
  if (!services->sherpaModels) {
    SherpaONNXDownloadManager::Environment models;
    models.main = main;
    models.http = environment.http;
    models.sources = sources;
    services->sherpaModels = SherpaONNXDownloadManager::create(std::move(models));
    services->whisperModels = std::make_shared<LocalWhisperDownloadManager>(sources);
    services->whisperDownloads = WhisperDownloadService::make(
        main, *worker, sources, makeWhisperHubFetch(environment.http, sources));
    // The scanner has a queue of its own, so a scan does not wait behind a model download on the
    // worker queue.
    services->dictionaryScanner = DictionaryScanner::make(
        main, std::make_shared<SerialQueue>("com.vocalquill.settings.scan"));
    services->loginItem = makeXdgLoginItem();
    services->permissions = makeLinuxPermissions(makePortAudioSystem());
    services->accessibility = makeAtspiAccessibility();
    services->urlOpener = makeXdgUrlOpener();
    services->speech = makeLinuxSpeechFramework();
  }
  // Only pointers are copied: every environment returned refers to the same services, and the
  // static one keeps them alive between windows.
  environment.sherpaModels = services->sherpaModels;
  environment.whisperModels = services->whisperModels;
  environment.whisperDownloads = services->whisperDownloads;
  environment.dictionaryScanner = services->dictionaryScanner;
  environment.loginItem = services->loginItem;
  environment.permissions = services->permissions;
  environment.accessibility = services->accessibility;
  environment.urlOpener = services->urlOpener;
  environment.speech = services->speech;
  return environment;
}

}  // namespace vqapp
