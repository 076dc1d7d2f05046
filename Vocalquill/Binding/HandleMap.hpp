#pragma once

// Shell objects handed to the core, by handle: odd numbers from 1, never reused. The map holds
// each object strongly until the core frees its handle. Its lock is held only around the
// dictionary, never while an object's method runs.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "Vocalquill/Binding/BindingInternalError.hpp"

namespace vqapp {

template <class T>
class HandleMap {
 public:
  std::uint64_t insert(std::shared_ptr<T> object) {
    std::lock_guard lock(lock_);
    if (exhausted_) fatalError("HandleMap: no handle left");
    std::uint64_t handle = currentHandle_;
    if (currentHandle_ == UINT64_MAX) {
      exhausted_ = true;
    } else {
      currentHandle_ += 2;
    }
    map_.emplace(handle, std::move(object));
    return handle;
  }
  std::shared_ptr<T> get(std::uint64_t handle) {
    std::lock_guard lock(lock_);
    auto it = map_.find(handle);
    if (it == map_.end()) throw BindingInternalError::unexpectedStaleHandle();
    return it->second;
  }
  std::uint64_t clone(std::uint64_t handle) { return insert(get(handle)); }
  std::shared_ptr<T> remove(std::uint64_t handle) {
    std::lock_guard lock(lock_);
    auto it = map_.find(handle);
    if (it == map_.end()) throw BindingInternalError::unexpectedStaleHandle();
    std::shared_ptr<T> object = std::move(it->second);
    map_.erase(it);
    return object;  // dropped by the caller, after the lock is released
  }
  std::size_t size() {
    std::lock_guard lock(lock_);
    return map_.size();
  }

 private:
  std::mutex lock_;
  std::unordered_map<std::uint64_t, std::shared_ptr<T>> map_;
  std::uint64_t currentHandle_ = 1;
  bool exhausted_ = false;
};

}  // namespace vqapp
