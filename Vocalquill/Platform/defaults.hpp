#pragma once

// The settings store: plain keys with JSON values, read by services and written by the settings
// controls. Safe to use from any thread; observers run on the writing thread after the write.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Vocalquill/Platform/observers.hpp"

namespace vqapp {

class Defaults {
 public:
  virtual ~Defaults() = default;

  virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
  virtual void set(const std::string& key, nlohmann::json value) = 0;
  virtual void remove(const std::string& key) = 0;
  // Every stored key with its value, as one JSON object (the diagnostic bundle's export).
  virtual nlohmann::json snapshot() const = 0;
  // Called with the key after every set or remove.
  [[nodiscard]] Subscription observe(std::function<void(const std::string& key)> callback) {
    return observers_.add(std::move(callback));
  }

  // Typed reads: nothing when the key is absent or holds another kind of value.
  std::optional<std::string> string(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<double> number(const std::string& key) const;
  std::optional<std::int64_t> integer(const std::string& key) const;
  std::optional<std::vector<std::string>> stringList(const std::string& key) const;

 protected:
  void notify(const std::string& key) { observers_.notify(key); }

 private:
  ObserverList<const std::string&> observers_;
};

// The Linux store: one JSON object in a file, rewritten atomically on every change (temp file,
// fsync, rename, fsync of the folder), so a crash leaves either the old or the new settings.
class JsonFileDefaults final : public Defaults {
 public:
  // Reads `file` when it exists; a missing or unreadable file starts empty.
  explicit JsonFileDefaults(std::filesystem::path file);
  // $XDG_CONFIG_HOME/Vocalquill/settings.json.
  static std::filesystem::path defaultFile();

  std::optional<nlohmann::json> value(const std::string& key) const override;
  void set(const std::string& key, nlohmann::json value) override;
  void remove(const std::string& key) override;
  nlohmann::json snapshot() const override;
  const std::filesystem::path& file() const { return file_; }

 private:
  void persistLocked() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace vqapp
