/*
 * Keeps items in a map keyed by the service and account pair, so one service can hold several
 * accounts. Find, remove and add check the scripted failure before they touch the map, and thus
 * change nothing while it is set. One mutex guards both the map and the failure.
 */
#pragma once

#include <map>
#include <mutex>

#include "Vocalquill/Platform/keychain.hpp"

namespace vqapp::testing {

// Items in memory. `failWith` makes every later operation answer that status (a locked or
// missing store).
class MemoryKeychain final : public Keychain {
 public:
  KeychainLookup find(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    if (failure_) return {*failure_, std::nullopt};
    auto it = items_.find({service, account});
    if (it == items_.end()) return {KeychainStatus::itemNotFound, std::nullopt};
    return {KeychainStatus::success, it->second};
  }
  int remove(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    return items_.erase({service, account}) > 0 ? KeychainStatus::success
                                                : KeychainStatus::itemNotFound;
  }
  int add(const std::string& service, const std::string& account,
          const std::string& data) override {
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    // emplace leaves an existing item as it was, so a second add for the same pair answers
    // duplicateItem and the first data stays; replacing takes a remove first.
    auto [it, inserted] = items_.emplace(std::make_pair(service, account), data);
    return inserted ? KeychainStatus::success : KeychainStatus::duplicateItem;
  }

  // Passing nullopt ends the failure, and the items stored before it are found again.
  void failWith(std::optional<int> status) {
    std::lock_guard lock(mutex_);
    failure_ = status;
  }
  std::size_t itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<int> failure_;
};

}  // namespace vqapp::testing
