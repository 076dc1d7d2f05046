#pragma once

// The key store's behaviour, run against the in-memory keychain and against a real Secret
// Service.

#include <gtest/gtest.h>

#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Services/api_key_store.hpp"

namespace vqapp::testing {

inline void expectKeyStoreBehaviour(Keychain& keychain) {
  ScopedMemoryLog log;
  const std::string canary = "sk-CANARY-7f3a9c2e";

  // Never saved: nothing, and no log line.
  EXPECT_EQ(keychainLoad(keychain, "api-key", "openai"), std::nullopt);
  EXPECT_TRUE(log->records().empty());

  // The second save wins.
  EXPECT_TRUE(keychainSave(keychain, "api-key", "gemini", "first-key"));
  EXPECT_TRUE(keychainSave(keychain, "api-key", "gemini", canary));
  EXPECT_EQ(keychainLoad(keychain, "api-key", "gemini"), canary);

  // Providers are separate items.
  EXPECT_TRUE(keychainSave(keychain, "api-key", "claude", "claude-key"));
  keychainDelete(keychain, "api-key", "claude");
  EXPECT_EQ(keychainLoad(keychain, "api-key", "claude"), std::nullopt);
  EXPECT_EQ(keychainLoad(keychain, "api-key", "gemini"), canary);

  // Saved then deleted: nothing; deleting again is silent.
  keychainDelete(keychain, "api-key", "gemini");
  keychainDelete(keychain, "api-key", "gemini");
  EXPECT_EQ(keychainLoad(keychain, "api-key", "gemini"), std::nullopt);

  // The found line names the provider, never the key.
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"keychain info: load: found key for gemini",
                                                    "keychain info: load: found key for gemini"}));
  EXPECT_FALSE(log->anyContains("CANARY"));
}

}  // namespace vqapp::testing
