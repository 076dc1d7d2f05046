#pragma once

// What the settings window and its tabs work with: the main queue they live on, a queue for the
// blocking exchanges of their own, the settings store, the keychain, the HTTP layer and the
// providers' origins. The application builds it of its own layers (App/settings_services.hpp);
// tests build theirs from doubles and loopback servers.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Vocalquill/Engines/sherpa_onnx_download_manager.hpp"
#include "Vocalquill/Engines/whisper_model_store.hpp"
#include "Vocalquill/Platform/accessibility.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/http.hpp"
#include "Vocalquill/Platform/keychain.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Platform/login_item.hpp"
#include "Vocalquill/Platform/permissions.hpp"
#include "Vocalquill/Platform/speech.hpp"
#include "Vocalquill/Platform/url_opener.hpp"
#include "Vocalquill/Settings/provider_origins.hpp"
#include "Vocalquill/Views/dictionary_tab.hpp"
#include "Vocalquill/Views/general_tab.hpp"

namespace vqapp {

struct SettingsEnvironment {
  std::shared_ptr<Queue> main;
  // Runs the blocking exchanges (key checks, model lists), one at a time, off the main thread.
  std::shared_ptr<Queue> network;
  std::shared_ptr<Defaults> defaults;
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<Http> http;
  ProviderOrigins origins;
  // The long-lived services of the general and dictionary tabs, and the system layers of the
  // general and permissions tabs. A tab built without one leaves its part inert.
  std::shared_ptr<SherpaONNXDownloadManager> sherpaModels = {};
  std::shared_ptr<LocalWhisperDownloadManager> whisperModels = {};
  std::shared_ptr<WhisperDownloadService> whisperDownloads = {};
  std::shared_ptr<DictionaryScanner> dictionaryScanner = {};
  std::shared_ptr<LoginItem> loginItem = {};
  std::shared_ptr<Permissions> permissions = {};
  std::shared_ptr<Accessibility> accessibility = {};
  std::shared_ptr<UrlOpener> urlOpener = {};
  std::shared_ptr<SpeechFramework> speech = {};

  // Runs `work` on the network queue and hands its result to `done` on the main queue. `done`
  // is moved to the main queue before the network queue lets go of anything, so whatever it
  // holds is released on the main thread. Work that throws still ends: `failed` makes the
  // operation's failure of the exception's description, and `done` receives that.
  template <typename Result>
  void inBackground(std::function<Result()> work, std::function<void(Result)> done,
                    std::function<Result(const std::string& reason)> failed) const {
    network->async([main = main, work = std::move(work), done = std::move(done),
                    failed = std::move(failed)]() mutable {
      std::optional<Result> result;
      std::string reason;
      try {
        result.emplace(work());
      } catch (const std::exception& e) {
        reason = e.what();
      } catch (...) {
        reason = "an unexpected error";
      }
      if (!result) {
        Logger::ui().error("Settings: background work failed: {}", Public(reason));
        result.emplace(failed(reason));
      }
      main->async([done = std::move(done), result = std::move(*result)]() mutable {
        done(std::move(result));
      });
    });
  }
};

}  // namespace vqapp
