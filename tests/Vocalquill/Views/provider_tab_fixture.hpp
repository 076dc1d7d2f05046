#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Views/provider_tab.hpp"
#include "tests/support/fake_provider_server.hpp"

namespace vqapp::testing {

// A provider tab on a manual main queue, a real network queue, libcurl and the loopback
// provider server; `keychain` is the store under test.
class ProviderTabFixture {
 public:
  explicit ProviderTabFixture(std::shared_ptr<Keychain> keychain) : keychain(std::move(keychain)) {
    tab = ProviderTab::make(
        appState, [this](const std::optional<std::string>& key) { keyChanges.push_back(key); },
        environment());
  }
  ~ProviderTabFixture() {
    settle();
    tab.reset();
  }

  SettingsEnvironment environment() {
    return {main,
            network,
            defaults,
            keychain,
            std::make_shared<CurlHttp>(),
            ProviderOrigins::allAt(server.origin())};
  }

  // Runs everything in flight to its end: exchanges, then their results on the main queue.
  void settle() {
    do {
      network->sync([] {});
    } while (main->runPending() > 0);
  }
  // Lets the exchanges in flight finish without handing their results to the tab yet.
  void finishExchanges() {
    network->sync([] {});
  }

  vq::test::FakeProviderServer server;
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
  std::shared_ptr<SerialQueue> network = std::make_shared<SerialQueue>("test.settings.network");
  std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
  std::shared_ptr<Keychain> keychain;
  AppState appState;
  std::vector<std::optional<std::string>> keyChanges;
  std::shared_ptr<ProviderTab> tab;
};

}  // namespace vqapp::testing
