/*
 * Keeps tasks in a map ordered by due time, then by submission number, and takes them from the
 * front. Both ways of running work go through runOne, which moves the clock up to the task's time
 * before running it.
 */
#include "Vocalquill/Platform/Testing/manual_queue.hpp"

namespace vqapp::testing {

ManualQueue::ManualQueue()
    : now_(Clock::time_point{} + std::chrono::hours(1)), owner_(std::this_thread::get_id()) {}

void ManualQueue::async(Task task) {
  std::lock_guard lock(mutex_);
  work_.emplace(std::make_pair(now_, sequence_++), std::move(task));
}

void ManualQueue::asyncAfter(Duration delay, std::shared_ptr<WorkItem> item) {
  std::lock_guard lock(mutex_);
  work_.emplace(std::make_pair(now_ + delay, sequence_++),
                [item = std::move(item)] { item->perform(); });
}

void ManualQueue::sync(Task task) { runCaught(task, "manual"); }

bool ManualQueue::isCurrent() const { return std::this_thread::get_id() == owner_; }

Clock::time_point ManualQueue::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualQueue::runOne(Clock::time_point limit) {
  Task task;
  {
    std::lock_guard lock(mutex_);
    if (work_.empty()) return false;
    auto first = work_.begin();
    if (first->first.first > limit) return false;
    // An overdue task leaves the clock alone, so time does not go back.
    if (first->first.first > now_) now_ = first->first.first;
    task = std::move(first->second);
    work_.erase(first);
  }
  // Run with the mutex released, because the task may submit work or read the clock.
  runCaught(task, "manual");
  return true;
}

int ManualQueue::runPending() {
  int count = 0;
  while (runOne(now())) ++count;
  return count;
}

void ManualQueue::advance(Duration by) {
  // Advancing 10 ms with tasks due at 3 and 8 stops the clock at 3, 8, then 10.
  auto target = now() + by;
  while (runOne(target)) {
  }
  std::lock_guard lock(mutex_);
  now_ = target;
}

std::size_t ManualQueue::pendingCount() const {
  std::lock_guard lock(mutex_);
  return work_.size();
}

}  // namespace vqapp::testing
