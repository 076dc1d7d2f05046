#pragma once

// Queues, delayed work items and semaphores: the shell's threading vocabulary. Services take a
// `Queue&` (or shared_ptr) for the main queue so that tests can drive them with a ManualQueue
// on a virtual clock instead of the Qt event loop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vqapp {

using Task = std::function<void()>;
using Duration = std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

// Runs `task` on behalf of the queue named `queue`. A task that throws ends there: the exception
// is logged (category "app", level error) and the queue goes on with its next work. Outside data
// reaches the tasks of every queue, and an exception that left a queue's thread, or the Qt event
// loop, would end the process. Every queue runs its work through this.
void runCaught(const Task& task, std::string_view queue) noexcept;

// A block that can be cancelled until it starts. Cancelling after it started has no effect on
// that run.
class WorkItem {
 public:
  explicit WorkItem(Task task) : task_(std::move(task)) {}
  void cancel() { cancelled_.store(true); }
  bool isCancelled() const { return cancelled_.load(); }
  // Runs the task unless the item was cancelled.
  void perform();

 private:
  Task task_;
  std::atomic<bool> cancelled_{false};
};

class Queue {
 public:
  virtual ~Queue() = default;
  virtual void async(Task task) = 0;
  // Runs `item` once `delay` has passed on this queue's clock, unless it is cancelled first.
  virtual void asyncAfter(Duration delay, std::shared_ptr<WorkItem> item) = 0;
  // Runs `task` on the queue and returns when it has run. Called from the queue itself, it runs
  // inline instead of deadlocking.
  virtual void sync(Task task) = 0;
  // Whether the calling thread is the one this queue runs its work on.
  virtual bool isCurrent() const = 0;
  // The queue's clock: real monotonic time, or a test's virtual time.
  virtual Clock::time_point now() const = 0;

  std::shared_ptr<WorkItem> asyncAfter(Duration delay, Task task);
  // A repeating timer: `task` runs every `interval` until the returned item is cancelled. The
  // queue must outlive the timer (cancel it before dropping the queue).
  std::shared_ptr<WorkItem> scheduleRepeating(Duration interval, Task task);
};

// A serial queue on a thread of its own. Work runs in submission order (delayed work in
// deadline order); the destructor finishes the work already due and joins the thread, dropping
// delayed work that is not due yet.
class SerialQueue final : public Queue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(Task task) override;
  using Queue::asyncAfter;
  void asyncAfter(Duration delay, std::shared_ptr<WorkItem> item) override;
  void sync(Task task) override;
  bool isCurrent() const override;
  Clock::time_point now() const override { return Clock::now(); }
  const std::string& label() const { return label_; }

 private:
  void run();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Keyed by (deadline, sequence) so equal deadlines keep submission order.
  std::map<std::pair<Clock::time_point, std::uint64_t>, Task> work_;
  std::uint64_t sequence_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// A counting semaphore with an optional time limit on the wait.
class Semaphore {
 public:
  explicit Semaphore(int count = 0) : count_(count) {}
  void signal();
  void wait();
  // Returns false when `timeout` passed without a signal.
  bool waitFor(Duration timeout);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_;
};

}  // namespace vqapp
