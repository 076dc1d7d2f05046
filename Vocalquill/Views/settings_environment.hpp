#pragma once

// What the settings window and its tabs work with: the main queue they live on, a queue for the
// blocking exchanges of their own, the settings store, the keychain, the HTTP layer and the
// providers' origins. The application builds one for the process; tests build theirs from
// doubles and loopback servers.

#include <functional>
#include <memory>
#include <utility>

#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/http.hpp"
#include "Vocalquill/Platform/keychain.hpp"
#include "Vocalquill/Services/provider_origins.hpp"

namespace vqapp {

struct SettingsEnvironment {
  std::shared_ptr<Queue> main;
  // Runs the blocking exchanges (key checks, model lists), one at a time, off the main thread.
  std::shared_ptr<Queue> network;
  std::shared_ptr<Defaults> defaults;
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<Http> http;
  ProviderOrigins origins;

  // The process's: the given main queue and settings store, the system keychain, libcurl, the
  // process's provider origins and one network queue that is never destroyed (a check still
  // running at exit must not be joined).
  static SettingsEnvironment system(std::shared_ptr<Queue> main,
                                    std::shared_ptr<Defaults> defaults);

  // Runs `work` on the network queue and hands its result to `done` on the main queue. `done`
  // is moved to the main queue before the network queue lets go of anything, so whatever it
  // holds is released on the main thread.
  template <typename Result>
  void inBackground(std::function<Result()> work, std::function<void(Result)> done) const {
    network->async([main = main, work = std::move(work), done = std::move(done)]() mutable {
      Result result = work();
      main->async([done = std::move(done), result = std::move(result)]() mutable {
        done(std::move(result));
      });
    });
  }
};

}  // namespace vqapp
