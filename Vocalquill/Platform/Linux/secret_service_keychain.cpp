/*
 * Stores, looks up and deletes passwords through blocking libsecret calls, and holds the
 * process-wide keychain object behind systemKeychain. Each operation hands libsecret a raw error
 * pointer, wraps it so that it is freed, and turns a set error into a KeychainStatus before it
 * judges the returned value. The same schema and attribute pair go into all three calls, so that
 * what is added under a service and account is what a lookup or removal matches.
 */
#include <libsecret/secret.h>

#include <memory>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Linux/secret_service_keychain.hpp"

namespace vqapp {
namespace {

// Items carry the service and account as attributes of a schema of our own; libsecret matches
// items on the attributes, so (service, account) identifies one secret.
const SecretSchema* schema() {
  // With SECRET_SCHEMA_NONE the schema name is matched too, so renaming it would leave items
  // already stored unfound. The entry with a null name ends the attribute list.
  static const SecretSchema s = {"com.vocalquill.GenericPassword",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SecretSchemaAttributeType(0)},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct PasswordFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

// The domain is tested along with the code because GError codes are unique only within their
// domain.
int statusOf(const GError* error) {
  if (error == nullptr) return KeychainStatus::success;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    return KeychainStatus::interactionNotAllowed;
  }
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
    return KeychainStatus::notAvailable;
  }
  return KeychainStatus::ioError;
}

}  // namespace

KeychainLookup SecretServiceKeychain::find(const std::string& service, const std::string& account) {
  GError* raw = nullptr;
  PasswordPtr secret(secret_password_lookup_sync(
      schema(), nullptr, &raw, "service", service.c_str(), "account", account.c_str(), nullptr));
  ErrorPtr error(raw);
  if (error) return {statusOf(error.get()), std::nullopt};
  // No error and no secret means that nothing matched, which is kept apart from a failed lookup.
  if (!secret) return {KeychainStatus::itemNotFound, std::nullopt};
  return {KeychainStatus::success, std::string(secret.get())};
}

int SecretServiceKeychain::remove(const std::string& service, const std::string& account) {
  GError* raw = nullptr;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &raw, "service", service.c_str(),
                                                "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return statusOf(error.get());
  return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

int SecretServiceKeychain::add(const std::string& service, const std::string& account,
                               const std::string& data) {
  // libsecret stores text; the key store hands over UTF-8 only, so no bytes are lost.
  if (!g_utf8_validate(data.data(), static_cast<gssize>(data.size()), nullptr)) {
    // An embedded NUL ends up here too, since validation with an explicit length rejects it;
    // c_str() below therefore cannot cut the secret short.
    return KeychainStatus::ioError;
  }
  // The label is what keyring tools display; lookups go by the attributes.
  std::string label = service + " " + account;
  GError* raw = nullptr;
  // Storing under attributes that already exist in the collection replaces the old secret rather
  // than failing as a duplicate.
  gboolean stored = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), data.c_str(), nullptr, &raw, "service",
      service.c_str(), "account", account.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return statusOf(error.get());
  return stored ? KeychainStatus::success : KeychainStatus::ioError;
}

namespace {
struct KeychainSlot {
  std::mutex mutex;
  std::shared_ptr<Keychain> keychain = std::make_shared<SecretServiceKeychain>();
};
KeychainSlot& keychainSlot() {
  // Never destroyed, so the mutex and the keychain stay usable by code that still runs during
  // exit.
  static auto* s = new KeychainSlot();
  return *s;
}
}  // namespace

// The caller gets its own shared reference, so its keychain stays alive if another is installed
// meanwhile. The lock covers only this handover, not the operations on the keychain.
std::shared_ptr<Keychain> systemKeychain() {
  std::lock_guard lock(keychainSlot().mutex);
  return keychainSlot().keychain;
}

void setSystemKeychain(std::shared_ptr<Keychain> keychain) {
  std::lock_guard lock(keychainSlot().mutex);
  keychainSlot().keychain = std::move(keychain);
}

}  // namespace vqapp
