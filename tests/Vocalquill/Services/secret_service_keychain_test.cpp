/*
 * Runs the Secret Service keychain against a session set up for each test, once through the shared
 * key store cases, once through the system keychain and once with no keyring. A test is skipped
 * when the session reports no bus, but any other set-up failure fails it, so the session has to be
 * checked before a keychain is used.
 */
#include <gtest/gtest.h>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Linux/secret_service_keychain.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "tests/Vocalquill/Services/api_key_store_cases.hpp"
#include "tests/support/secret_service_session.hpp"

using namespace vqapp;

TEST(SecretServiceKeychain, KeyStoreBehaviourOnAnUnlockedKeyring) {
  vq::test::SecretServiceSession session;
  if (session.busUnavailable()) GTEST_SKIP() << session.failure();
  ASSERT_EQ(session.failure(), "");
  SecretServiceKeychain keychain;
  vqapp::testing::expectKeyStoreBehaviour(keychain);
}

TEST(SecretServiceKeychain, SystemKeychainIsTheSecretService) {
  vq::test::SecretServiceSession session;
  if (session.busUnavailable()) GTEST_SKIP() << session.failure();
  ASSERT_EQ(session.failure(), "");
  ASSERT_TRUE(keychainSave(*systemKeychain(), "api-key", "minimax", "mm-key"));
  EXPECT_EQ(keychainLoad(*systemKeychain(), "api-key", "minimax"), "mm-key");
  // Reads through a separate keychain object, under the two name parts joined by a dot, to show
  // where the system keychain stored the key.
  EXPECT_EQ(SecretServiceKeychain().find("com.vocalquill", "api-key.minimax").data, "mm-key");
}

TEST(SecretServiceKeychain, WithoutASecretServiceEveryOperationFails) {
  vq::test::SecretServiceSession session(/*withKeyring=*/false);
  if (session.busUnavailable()) GTEST_SKIP() << session.failure();
  ASSERT_EQ(session.failure(), "");
  SecretServiceKeychain keychain;
  vqapp::testing::ScopedMemoryLog log;
  EXPECT_FALSE(keychainSave(keychain, "api-key", "gemini", "sk-CANARY-7f3a9c2e"));
  EXPECT_EQ(keychainLoad(keychain, "api-key", "gemini"), std::nullopt);
  keychainDelete(keychain, "api-key", "gemini");
  // Three calls fail but only the load logs: the save reports through its return value.
  ASSERT_EQ(log->records().size(), 1u);
  EXPECT_EQ(log->lines()[0],
            "keychain error: load error: no secret store (Secret Service) to talk to");
  EXPECT_FALSE(log->anyContains("CANARY"));
}
