/*
 * Saves, loads and deletes provider keys as keychain items, all addressed through the same account
 * string so that the three agree on the item. Values must be valid UTF-8 both going in and coming
 * out.
 */
#include "Vocalquill/Services/api_key_store.hpp"

#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Text/text_metrics.hpp"

namespace vqapp {
namespace {

std::string account(const std::string& key, const std::string& provider) {
  return key + "." + provider;
}

}  // namespace

void keychainDelete(Keychain& keychain, const std::string& key, const std::string& provider) {
  (void)keychain.remove(kKeychainService, account(key, provider));
}

bool keychainSave(Keychain& keychain, const std::string& key, const std::string& provider,
                  const std::string& value) {
  // Checked before the delete, so a rejected value leaves the earlier key in place.
  if (!isValidUtf8(value)) return false;
  // Removing first lets a plain add serve for both new and replaced keys; its result is ignored,
  // since there may be nothing to remove.
  keychainDelete(keychain, key, provider);
  return keychain.add(kKeychainService, account(key, provider), value) == KeychainStatus::success;
}

std::optional<std::string> keychainLoad(Keychain& keychain, const std::string& key,
                                        const std::string& provider) {
  auto found = keychain.find(kKeychainService, account(key, provider));
  // A provider without a key is an ordinary case and is not logged as an error.
  if (found.status == KeychainStatus::itemNotFound) return std::nullopt;
  if (found.status != KeychainStatus::success) {
    Logger::keychain().error("load error: {}", Public(describeKeychainStatus(found.status)));
    return std::nullopt;
  }
  if (!found.data || !isValidUtf8(*found.data)) {
    Logger::keychain().error("load: data conversion failed");
    return std::nullopt;
  }
  Logger::keychain().info("load: found key for {}", Public(provider));
  return found.data;
}

}  // namespace vqapp
