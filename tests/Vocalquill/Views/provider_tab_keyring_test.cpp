/*
 * Runs the provider tab against a real Secret Service on a session bus, once with a keyring behind
 * it and once without. The key goes from the tab through the provider check into
 * SecretServiceKeychain, and the tests read it back from there instead of trusting what the tab
 * says.
 */
#include <gtest/gtest.h>

#include "Vocalquill/Platform/Linux/secret_service_keychain.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Services/api_key_store.hpp"
#include "tests/Vocalquill/Views/provider_tab_fixture.hpp"
#include "tests/support/secret_service_session.hpp"

using namespace vqapp;
using vq::test::FakeProviderServer;

TEST(ProviderTabKeyring, KeyIsCheckedStoredInTheSecretServiceAndRemoved) {
  vq::test::SecretServiceSession session;
  // A machine without a bus skips the test; any other failure to set up the session fails it at
  // the next line.
  if (session.busUnavailable()) GTEST_SKIP() << session.failure();
  ASSERT_EQ(session.failure(), "");
  vqapp::testing::ScopedMemoryLog log;
  auto keyring = std::make_shared<SecretServiceKeychain>();
  vqapp::testing::ProviderTabFixture f(keyring);
  ProviderTab& tab = *f.tab;

  tab.setProvider("claude");
  tab.setApiKey(FakeProviderServer::kGoodKey);
  tab.saveAndVerifyKey();
  f.settle();
  EXPECT_EQ(tab.verifyMessage(), std::optional<std::string>("✓ Key verified and saved"));
  EXPECT_EQ(keychainLoad(*keyring, "api-key", "claude"), FakeProviderServer::kGoodKey);
  EXPECT_TRUE(f.appState.hasApiKey());
  EXPECT_EQ(tab.availableModels(),
            (std::vector<std::string>{"claude-", "claude-haiku-4-5", "claude-sonnet-4-5"}));

  // A new tab (the window opened again) finds the stored key but never shows it.
  auto again = ProviderTab::make(f.appState, nullptr, f.environment());
  // The second tab shares the queues, the keychain and AppState with the first. It is released
  // below, before the key is removed through the first tab.
  again->appear();
  f.settle();
  EXPECT_TRUE(again->hasExistingKey());
  EXPECT_EQ(again->apiKey(), "");
  again.reset();

  tab.removeStoredKey();
  EXPECT_EQ(keychainLoad(*keyring, "api-key", "claude"), std::nullopt);
  EXPECT_FALSE(f.appState.hasApiKey());
  // Removal is reported through the same callback as saving, with an empty optional in place of
  // the key.
  EXPECT_EQ(f.keyChanges.back(), std::nullopt);
  EXPECT_FALSE(log->anyContains("CANARY"));
}

TEST(ProviderTabKeyring, WithoutASecretServiceAPassingKeyIsNotReportedAsSaved) {
  vq::test::SecretServiceSession session(/*withKeyring=*/false);
  if (session.busUnavailable()) GTEST_SKIP() << session.failure();
  ASSERT_EQ(session.failure(), "");
  vqapp::testing::ProviderTabFixture f(std::make_shared<SecretServiceKeychain>());
  ProviderTab& tab = *f.tab;
  tab.setApiKey(FakeProviderServer::kGoodKey);
  tab.saveAndVerifyKey();
  f.settle();
  EXPECT_EQ(tab.verifyMessage(),
            std::optional<std::string>("✗ Key verified, but the keyring did not store it"));
  EXPECT_FALSE(tab.hasExistingKey());
  EXPECT_FALSE(f.appState.hasApiKey());
  // The provider accepted the key, yet the callback must stay silent, since its listeners would
  // otherwise take up a key that is stored nowhere.
  EXPECT_TRUE(f.keyChanges.empty());
}
