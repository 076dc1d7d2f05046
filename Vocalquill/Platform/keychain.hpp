#pragma once

// Generic-password items keyed by (service, account), as the key store uses them. Every
// operation answers with a status in the Keychain's numbering, so callers can log and branch
// on it the same way whatever secret store is behind.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vqapp {

namespace KeychainStatus {
inline constexpr int success = 0;
inline constexpr int itemNotFound = -25300;
inline constexpr int duplicateItem = -25299;
inline constexpr int notAvailable = -25291;           // no secret store to talk to
inline constexpr int interactionNotAllowed = -25308;  // the store is locked
inline constexpr int ioError = -36;
}  // namespace KeychainStatus

// A status in words, for log lines: "no secret store (Secret Service) to talk to", never a
// bare number.
inline const char* describeKeychainStatus(int status) {
  switch (status) {
    case KeychainStatus::success:
      return "success";
    case KeychainStatus::itemNotFound:
      return "no such item";
    case KeychainStatus::duplicateItem:
      return "the item exists already";
    case KeychainStatus::notAvailable:
      return "no secret store (Secret Service) to talk to";
    case KeychainStatus::interactionNotAllowed:
      return "the secret store is locked";
    case KeychainStatus::ioError:
      return "the secret store failed to read or write";
  }
  return "the secret store refused the request";
}

struct KeychainLookup {
  int status = KeychainStatus::itemNotFound;
  std::optional<std::string> data;  // the item's bytes, when status is success
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  virtual KeychainLookup find(const std::string& service, const std::string& account) = 0;
  // Deletes every item of (service, account).
  virtual int remove(const std::string& service, const std::string& account) = 0;
  virtual int add(const std::string& service, const std::string& account,
                  const std::string& data) = 0;
};

}  // namespace vqapp
