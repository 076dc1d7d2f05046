#pragma once

// The LLM providers' API keys: one generic-password item per provider, service
// "com.vocalquill", account "<key name>.<provider id>" (every caller passes the key name
// "api-key"). Of a key only its presence is ever logged. Callable from any thread.

#include <optional>
#include <string>

#include "Vocalquill/Platform/keychain.hpp"

namespace vqapp {

inline constexpr const char* kKeychainService = "com.vocalquill";

// Stores `value` in place of any earlier key; false when it could not be stored (then the
// provider has no key, the old one being gone).
bool keychainSave(Keychain& keychain, const std::string& key, const std::string& provider,
                  const std::string& value);
std::optional<std::string> keychainLoad(Keychain& keychain, const std::string& key,
                                        const std::string& provider);
void keychainDelete(Keychain& keychain, const std::string& key, const std::string& provider);

}  // namespace vqapp
