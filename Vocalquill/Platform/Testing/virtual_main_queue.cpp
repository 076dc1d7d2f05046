/*
 * Work from every thread goes into one map sorted by deadline, and runOne takes its first entry.
 * The mutex guards the map and the clock but is released before a task runs, so a task may submit
 * work or read the clock.
 */
#include "Vocalquill/Platform/Testing/virtual_main_queue.hpp"

namespace vqapp::testing {

VirtualMainQueue::VirtualMainQueue() : now_(Clock::now()), owner_(std::this_thread::get_id()) {}

void VirtualMainQueue::async(Task task) {
  {
    std::lock_guard lock(mutex_);
    // The clock stands still between runs, so deadlines often tie; the sequence number keeps such
    // keys distinct and in submission order.
    work_.emplace(std::make_pair(now_, sequence_++), std::move(task));
  }
  posted_.notify_all();
}

void VirtualMainQueue::asyncAfter(Duration delay, std::shared_ptr<WorkItem> item) {
  {
    std::lock_guard lock(mutex_);
    work_.emplace(std::make_pair(now_ + delay, sequence_++), [item] { item->perform(); });
  }
  posted_.notify_all();
}

void VirtualMainQueue::sync(Task task) {
  if (isCurrent()) {
    runCaught(task, "main");
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneCv;
  bool done = false;
  async([&] {
    runCaught(task, "main");
    std::lock_guard lock(doneMutex);
    done = true;
    // Notified under the lock, so the waiter cannot return and destroy doneCv during the call.
    doneCv.notify_all();
  });
  std::unique_lock lock(doneMutex);
  doneCv.wait(lock, [&] { return done; });
}

bool VirtualMainQueue::isCurrent() const { return std::this_thread::get_id() == owner_; }

Clock::time_point VirtualMainQueue::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool VirtualMainQueue::runOne(Clock::time_point limit) {
  Task task;
  {
    std::lock_guard lock(mutex_);
    if (work_.empty() || work_.begin()->first.first > limit) return false;
    auto it = work_.begin();
    // An overdue entry never turns the clock back.
    if (it->first.first > now_) now_ = it->first.first;
    task = std::move(it->second);
    work_.erase(it);
  }
  runCaught(task, "main");
  return true;
}

int VirtualMainQueue::runPending() {
  int count = 0;
  while (runOne(now())) ++count;
  return count;
}

void VirtualMainQueue::advance(Duration by) {
  const auto target = now() + by;
  // Advancing 10 ms with work due at 3 ms that posts more 4 ms later runs them at 3 and 7.
  while (runOne(target)) {
  }
  std::lock_guard lock(mutex_);
  now_ = target;
}

bool VirtualMainQueue::runUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds patience) {
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  while (true) {
    runPending();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    const bool due = !work_.empty() && work_.begin()->first.first <= now_;
    if (!due) {
      if (std::chrono::steady_clock::now() >= giveUp) return false;
      // The short wait rechecks `done`, which can change without a post.
      posted_.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
}

}  // namespace vqapp::testing
