#pragma once

#include <map>
#include <mutex>
#include <thread>

#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp::testing {

// A queue that runs nothing by itself: a test runs the work that is due with `runPending` and
// moves the virtual clock with `advance`. Work may be submitted from any thread; it runs on the
// thread that calls runPending/advance, which counts as "on the queue" meanwhile (and the thread
// that created the queue counts too, like a main thread). A task that throws is caught and logged
// as the real queues do.
class ManualQueue final : public Queue {
 public:
  ManualQueue();

  void async(Task task) override;
  using Queue::asyncAfter;
  void asyncAfter(Duration delay, std::shared_ptr<WorkItem> item) override;
  // Runs the task inline: the caller plays the queue's thread.
  void sync(Task task) override;
  bool isCurrent() const override;
  Clock::time_point now() const override;

  // Runs every task due at the current virtual time, including ones they submit; returns the
  // number run.
  int runPending();
  // Moves the clock forward step by step, running each task at its own deadline.
  void advance(Duration by);
  // Number of tasks waiting (due or not).
  std::size_t pendingCount() const;

 private:
  bool runOne(Clock::time_point limit);

  mutable std::mutex mutex_;
  Clock::time_point now_;
  std::map<std::pair<Clock::time_point, std::uint64_t>, Task> work_;
  std::uint64_t sequence_ = 0;
  std::thread::id owner_;
};

}  // namespace vqapp::testing
