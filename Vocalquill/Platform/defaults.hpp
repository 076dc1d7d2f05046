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
  // The store's file when it could not be read at the last look (at start, or when it was taken
  // up since), so that the store holds none of its values.
  virtual std::optional<UnreadableFile> unreadableFile() const { return std::nullopt; }
  // The file the store keeps its values in, for whoever watches it; none for a store in memory.
  virtual std::optional<std::filesystem::path> storeFile() const { return std::nullopt; }
  // Looks at the store's file again and takes up a change that someone else made there (a hand
  // edit, a file put back, another program): see observeFileTakenUp. A store without a file, or
  // whose file is still what it last read or wrote, does nothing.
  virtual void takeUpChanges() {}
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

  // Called after the store took up its file as it found it changed on disk, by takeUpChanges or
  // by a set or remove (which then apply their change on top of what the file holds), once the
  // observers of every key whose value changed have run; on the thread that found the change,
  // with whether any value changed. unreadableFile() then tells whether the file could be read.
  [[nodiscard]] Subscription observeFileTakenUp(std::function<void(bool valuesChanged)> callback) {
    return fileObservers_.add(std::move(callback));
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
  void notifyFileTakenUp(bool valuesChanged) { fileObservers_.notify(valuesChanged); }

 private:
  ObserverList<const std::string&> observers_;
  ObserverList<const std::string&, const std::string&> failureObservers_;
  ObserverList<bool> fileObservers_;
};

// The Linux store: one JSON object in a file, rewritten atomically on every change (temp file,
// fsync, rename, fsync of the folder), so a crash leaves either the old or the new settings. A
// change that cannot be written (a full disk) is undone in memory too, so what the store answers
// is always what the next start will read.
//
// The file is the user's: one that does not parse is moved aside with its bytes
// (unreadable_file.hpp) and the store holds nothing. One that cannot be read at all (no
// permission, not a regular file, larger than kMaxFileBytes, a link to nothing), or that is a
// link to a file that does not parse, stays where it is, and the store writes nothing for as long
// as it stays so: every change fails as a full disk's would, saying why. A file that is a
// symbolic link stays one: changes are written to the file it leads to.
//
// The file may change on disk while the store is in use. Before each write, and whenever
// takeUpChanges is called, the store looks at the file: when it is not what the store last read
// or wrote (another file in its place, other bytes), it is taken up as at a start, and a change
// under way is applied on top of what it holds. A change made on disk at the very moment the new
// content is renamed into place can still be lost: the look is made just before the rename.
class JsonFileDefaults final : public Defaults {
 public:
  // Far above what the settings window can store; the file is read whole.
  static constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

  // Reads `file` when it exists.
  explicit JsonFileDefaults(std::filesystem::path file);
  // $XDG_CONFIG_HOME/Vocalquill/settings.json.
  static std::filesystem::path defaultFile();

  std::optional<nlohmann::json> value(const std::string& key) const override;
  void set(const std::string& key, nlohmann::json value) override;
  void remove(const std::string& key) override;
  nlohmann::json snapshot() const override;
  std::optional<UnreadableFile> unreadableFile() const override;
  std::optional<std::filesystem::path> storeFile() const override { return file_; }
  void takeUpChanges() override;
  const std::filesystem::path& file() const { return file_; }

 private:
  // What taking up the file changed, for the observers.
  struct TakenUp {
    std::vector<std::string> keys;
    bool file = false;
  };
  // Under the lock: takes up the file when it is not what was last read or written.
  void takeUpLocked(TakenUp& taken);
  void adoptLocked(OwnJsonFile read);
  // Under the lock: writes `values`. The reason it could not, or nothing once it is written;
  // `changedMeanwhile` is set when the file was found changed on disk just before the rename
  // (nothing is written then).
  std::optional<std::string> persistLocked(const nlohmann::json& values, bool& changedMeanwhile);
  // Applies `change` to the values and writes them; on a failure nothing changes.
  void change(const std::string& key, const std::function<void(nlohmann::json&)>& change);
  void report(const TakenUp& taken);

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::optional<UnreadableFile> unreadable_;
  // Why nothing may be written: the file was left where it is.
  std::optional<std::string> readOnly_;
  // What the file was when it was last read or written.
  FileState seen_;
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace vqapp
