#pragma once

// The settings store: plain keys with JSON values, read by services and written by the settings
// controls. Safe to use from any thread; observers run on the writing thread after the write.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Vocalquill/Platform/Common/unreadable_file.hpp"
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
  // The store's file when it could not be read at start, so that the store began empty.
  virtual std::optional<UnreadableFile> unreadableFile() const { return std::nullopt; }
  // Called with the key after every set or remove, also one that could not be stored.
  [[nodiscard]] Subscription observe(std::function<void(const std::string& key)> callback) {
    return observers_.add(std::move(callback));
  }
  // Called after a set or remove that could not be stored, with the key and why (the file
  // system's words), once the key's observers have run. The store then holds the value it had
  // before, so whoever reads the key again shows what is stored.
  [[nodiscard]] Subscription observeWriteFailures(
      std::function<void(const std::string& key, const std::string& reason)> callback) {
    return failureObservers_.add(std::move(callback));
  }

  // Typed reads: nothing when the key is absent or holds another kind of value.
  std::optional<std::string> string(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<double> number(const std::string& key) const;
  std::optional<std::int64_t> integer(const std::string& key) const;
  std::optional<std::vector<std::string>> stringList(const std::string& key) const;

 protected:
  void notify(const std::string& key) { observers_.notify(key); }
  void notifyWriteFailure(const std::string& key, const std::string& reason) {
    failureObservers_.notify(key, reason);
  }

 private:
  ObserverList<const std::string&> observers_;
  ObserverList<const std::string&, const std::string&> failureObservers_;
};

// The Linux store: one JSON object in a file, rewritten atomically on every change (temp file,
// fsync, rename, fsync of the folder), so a crash leaves either the old or the new settings. A
// change that cannot be written (a full disk) is undone in memory too, so what the store answers
// is always what the next start will read.
//
// The file is the user's: one that does not parse at start is moved aside with its bytes
// (readOwnJsonFile) and the store starts empty. One that cannot be read at all (no permission,
// not a regular file, larger than kMaxFileBytes) stays where it is, and the store starts empty and
// writes nothing for as long as it runs: every change fails as a full disk's would, saying why.
class JsonFileDefaults final : public Defaults {
 public:
  // Far above what the settings window can store; the file is read whole at start.
  static constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

  // Reads `file` when it exists.
  explicit JsonFileDefaults(std::filesystem::path file);
  // $XDG_CONFIG_HOME/Vocalquill/settings.json.
  static std::filesystem::path defaultFile();

  std::optional<nlohmann::json> value(const std::string& key) const override;
  void set(const std::string& key, nlohmann::json value) override;
  void remove(const std::string& key) override;
  nlohmann::json snapshot() const override;
  std::optional<UnreadableFile> unreadableFile() const override { return unreadable_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  // The reason the file could not be written, or nothing once it is.
  std::optional<std::string> persistLocked() const;
  // Applies `change` to the values and writes them; on a failure the key's old value comes back.
  void change(const std::string& key, const std::function<void(nlohmann::json&)>& change);

  std::filesystem::path file_;
  std::optional<UnreadableFile> unreadable_;
  // Why nothing may be written: the file was left where it is.
  std::optional<std::string> readOnly_;
  mutable std::mutex mutex_;
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace vqapp
