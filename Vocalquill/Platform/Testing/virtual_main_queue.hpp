#pragma once

// A main queue on a virtual clock for tests whose other threads are real: the test thread is the
// main thread and runs the due work with runPending/advance; work posted from other threads wakes
// runUntil; sync() from another thread waits until the test thread has run the block (as a
// session thread waits for the real main queue), and runs inline on the test thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp::testing {

class VirtualMainQueue final : public Queue {
 public:
  VirtualMainQueue();

  void async(Task task) override;
  using Queue::asyncAfter;
  void asyncAfter(Duration delay, std::shared_ptr<WorkItem> item) override;
  void sync(Task task) override;
  bool isCurrent() const override;
  Clock::time_point now() const override;

  // Runs every block due at the current virtual time (and the ones they post); returns how many.
  int runPending();
  // Moves the clock forward, running each block at its own deadline.
  void advance(Duration by);
  // Runs due work until `done` holds, waiting for other threads to post more. False when
  // `done` still fails after `patience` of real time (a hung test, not a timing check).
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds patience = std::chrono::seconds(20));

 private:
  bool runOne(Clock::time_point limit);

  mutable std::mutex mutex_;
  std::condition_variable posted_;
  Clock::time_point now_;
  std::map<std::pair<Clock::time_point, std::uint64_t>, Task> work_;
  std::uint64_t sequence_ = 0;
  std::thread::id owner_;
};

}  // namespace vqapp::testing
