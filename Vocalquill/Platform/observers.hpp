#pragma once

// A list of change observers. `add` returns a Subscription that removes the observer when it is
// destroyed. Notification copies the list first, so an observer may subscribe or unsubscribe
// from inside its callback, and runs outside the lock on the notifying thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vqapp {

class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }

 private:
  std::function<void()> cancel_;
};

template <typename... Args>
class ObserverList {
 public:
  using Callback = std::function<void(Args...)>;

  [[nodiscard]] Subscription add(Callback callback) {
    std::lock_guard lock(state_->mutex);
    auto id = state_->nextId++;
    state_->entries.emplace_back(id, std::make_shared<Callback>(std::move(callback)));
    // The subscription may outlive the list; it holds the shared state weakly.
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
      if (auto state = weak.lock()) {
        std::lock_guard lock(state->mutex);
        std::erase_if(state->entries, [id](const auto& entry) { return entry.first == id; });
      }
    });
  }

  void notify(Args... args) const {
    std::vector<std::shared_ptr<Callback>> callbacks;
    {
      std::lock_guard lock(state_->mutex);
      for (const auto& entry : state_->entries) callbacks.push_back(entry.second);
    }
    for (const auto& callback : callbacks) (*callback)(args...);
  }

 private:
  struct State {
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Callback>>> entries;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace vqapp
