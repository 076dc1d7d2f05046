#pragma once

#include <string>

#include "Vocalquill/Platform/keychain.hpp"

namespace vqapp {

// The Secret Service (GNOME Keyring, KWallet, ...) over D-Bus through libsecret, in the default
// collection. Without a reachable, unlocked service every operation fails; nothing is ever
// written anywhere else.
class SecretServiceKeychain final : public Keychain {
 public:
  KeychainLookup find(const std::string& service, const std::string& account) override;
  int remove(const std::string& service, const std::string& account) override;
  int add(const std::string& service, const std::string& account, const std::string& data) override;
};

}  // namespace vqapp
