#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Vocalquill/Platform/defaults.hpp"

namespace vqapp::testing {

// Settings held in memory; `writeCount` tells how many sets and removes happened. With
// `failWrites` set, every set and remove fails as a full disk would: nothing changes, the key's
// observers run and the failure is reported with that reason.
class MemoryDefaults final : public Defaults {
 public:
  std::optional<std::string> failWrites;

  std::optional<nlohmann::json> value(const std::string& key) const override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& key, nlohmann::json value) override {
    if (refused(key)) return;
    {
      std::lock_guard lock(mutex_);
      values_[key] = std::move(value);
      ++writes_;
    }
    notify(key);
  }
  nlohmann::json snapshot() const override {
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : values_) out[key] = value;
    return out;
  }
  void remove(const std::string& key) override {
    if (refused(key)) return;
    {
      std::lock_guard lock(mutex_);
      values_.erase(key);
      ++writes_;
    }
    notify(key);
  }
  int writeCount() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  bool refused(const std::string& key) {
    if (!failWrites) return false;
    notify(key);
    notifyWriteFailure(key, *failWrites);
    return true;
  }

  mutable std::mutex mutex_;
  std::map<std::string, nlohmann::json> values_;
  int writes_ = 0;
};

}  // namespace vqapp::testing
