/*
 * Runs the shared key store cases on an in-memory keychain, then looks beneath the store's
 * functions at the raw items, a forced failure status and bytes planted directly. Each test builds
 * its own keychain, so no item carries over.
 */
#include <gtest/gtest.h>

#include "Vocalquill/Platform/Testing/memory_keychain.hpp"
#include "tests/Vocalquill/Services/api_key_store_cases.hpp"

using namespace vqapp;
using vqapp::testing::MemoryKeychain;
using vqapp::testing::ScopedMemoryLog;

TEST(ApiKeyStore, BehaviourOnTheMemoryKeychain) {
  MemoryKeychain keychain;
  vqapp::testing::expectKeyStoreBehaviour(keychain);
  EXPECT_EQ(keychain.itemCount(), 0u);
}

TEST(ApiKeyStore, UsesServiceAndProviderAccount) {
  MemoryKeychain keychain;
  ASSERT_TRUE(keychainSave(keychain, "api-key", "gemini", "k"));
  // The account joins kind and provider with a dot: "api-key" and "gemini" give "api-key.gemini".
  // Keys already stored are found only while this form stays.
  EXPECT_EQ(keychain.find("com.vocalquill", "api-key.gemini").data, "k");
}

TEST(ApiKeyStore, LockedStoreReadsAsNoKeyAfterAnErrorLine) {
  MemoryKeychain keychain;
  ASSERT_TRUE(keychainSave(keychain, "api-key", "gemini", "k"));
  // The item is saved first, so the missing key below comes from the lock, not from an empty
  // store.
  keychain.failWith(KeychainStatus::interactionNotAllowed);
  ScopedMemoryLog log;
  EXPECT_EQ(keychainLoad(keychain, "api-key", "gemini"), std::nullopt);
  EXPECT_FALSE(keychainSave(keychain, "api-key", "gemini", "k2"));
  // The list is exact: the refused save adds no line of its own.
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{"keychain error: load error: the secret store is locked"}));
}

TEST(ApiKeyStore, BytesThatAreNotUtf8) {
  MemoryKeychain keychain;
  // Not stored: the save refuses before touching the keychain.
  ASSERT_TRUE(keychainSave(keychain, "api-key", "qwen", "old"));
  EXPECT_FALSE(keychainSave(keychain, "api-key", "qwen", std::string("\xff\xfe", 2)));
  EXPECT_EQ(keychain.find("com.vocalquill", "api-key.qwen").data, "old");
  // Read back from an item written by someone else: a conversion error, no key.
  keychain.remove("com.vocalquill", "api-key.zhipu");
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte (0x80 to 0xBF).
  keychain.add("com.vocalquill", "api-key.zhipu", std::string("\xc3\x28", 2));
  ScopedMemoryLog log;
  EXPECT_EQ(keychainLoad(keychain, "api-key", "zhipu"), std::nullopt);
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{"keychain error: load: data conversion failed"}));
}
