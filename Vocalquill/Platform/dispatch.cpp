/*
 * Runs tasks one at a time on a thread owned by the queue, in order of deadline and then of
 * arrival. Callers add work under the mutex and wake that thread, which takes out the first due
 * task and runs it with the mutex released. Delayed and repeating work is wrapped in work items
 * that can be cancelled until they start, and a semaphore lets a caller block until its task has
 * run.
 */
#include "Vocalquill/Platform/dispatch.hpp"

#include <pthread.h>

#include <exception>

#include "Vocalquill/Platform/log.hpp"

namespace vqapp {

void runCaught(const Task& task, std::string_view queue) noexcept {
  if (!task) return;
  std::string what;
  try {
    task();
    return;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "an exception that is not a std::exception";
  }
  try {
    Logger::app().error("Queue {}: a task failed: {}", Public(std::string(queue)), Public(what));
  } catch (...) {
    // Nothing is left to report with.
  }
}

void WorkItem::perform() {
  // Cancellation is looked at only here, before the start; a task already running is not
  // interrupted.
  if (!isCancelled() && task_) task_();
}

std::shared_ptr<WorkItem> Queue::asyncAfter(Duration delay, Task task) {
  auto item = std::make_shared<WorkItem>(std::move(task));
  asyncAfter(delay, item);
  return item;
}

namespace {

// Re-arms itself after each run; the handle the caller holds cancels the whole chain.
void scheduleTick(Queue& queue, Duration interval, std::shared_ptr<WorkItem> handle,
                  std::shared_ptr<Task> task) {
  // A tick that throws is reported and the timer keeps its rhythm: a poll that failed once may
  // well succeed at the next tick.
  queue.asyncAfter(interval, std::make_shared<WorkItem>([&queue, interval, handle, task] {
                     if (handle->isCancelled()) return;
                     runCaught(*task, "timer");
                     // The next tick is armed only after the task returns, so runs never overlap:
                     // with a 100 ms interval and a 30 ms task, starts are about 130 ms apart.
                     if (!handle->isCancelled()) scheduleTick(queue, interval, handle, task);
                   }));
}

}  // namespace

std::shared_ptr<WorkItem> Queue::scheduleRepeating(Duration interval, Task task) {
  // The handle carries no task and is never queued; it serves only as the cancel flag that each
  // tick checks.
  auto handle = std::make_shared<WorkItem>(Task{});
  scheduleTick(*this, interval, handle, std::make_shared<Task>(std::move(task)));
  return handle;
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  thread_ = std::thread([this] { run(); });
  // Thread names are limited to 15 bytes; the tail of a reverse-DNS label is the telling part.
  std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
  pthread_setname_np(thread_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void SerialQueue::async(Task task) {
  {
    std::lock_guard lock(mutex_);
    // The earliest possible time point sorts immediate tasks ahead of every delayed one, even an
    // overdue one; the sequence number keeps them in order of arrival.
    work_.emplace(std::make_pair(Clock::time_point::min(), sequence_++), std::move(task));
  }
  wake_.notify_all();
}

void SerialQueue::asyncAfter(Duration delay, std::shared_ptr<WorkItem> item) {
  {
    std::lock_guard lock(mutex_);
    work_.emplace(std::make_pair(Clock::now() + delay, sequence_++),
                  [item = std::move(item)] { item->perform(); });
  }
  wake_.notify_all();
}

void SerialQueue::sync(Task task) {
  // Waiting here on the queue's own thread would block the one thread able to run the task, so it
  // runs in place.
  if (isCurrent()) {
    runCaught(task, label_);
    return;
  }
  Semaphore done;
  async([&] {
    // A task that throws still returns from runCaught, so the signal is reached and the caller
    // wakes.
    runCaught(task, label_);
    done.signal();
  });
  done.wait();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (work_.empty()) {
      if (stopping_) return;
      wake_.wait(lock);
      continue;
    }
    auto first = work_.begin();
    auto deadline = first->first.first;
    if (deadline > Clock::now()) {
      // Once stopping, work that is already due still runs, but items with a later deadline are
      // dropped rather than waited for.
      if (stopping_) return;
      // An earlier item may arrive during the wait, so the loop picks the first entry afresh after
      // waking.
      wake_.wait_until(lock, deadline);
      continue;
    }
    Task task = std::move(first->second);
    work_.erase(first);
    // Released so that the task itself can queue more work without deadlocking.
    lock.unlock();
    runCaught(task, label_);
    task = nullptr;  // captured state is released outside the lock, before the next wait
    lock.lock();
  }
}

void Semaphore::signal() {
  {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  cv_.notify_one();
}

void Semaphore::wait() {
  std::unique_lock lock(mutex_);
  // The count remembers a signal sent before the wait began, and the predicate ignores spurious
  // wakeups.
  cv_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

bool Semaphore::waitFor(Duration timeout) {
  std::unique_lock lock(mutex_);
  // On a timeout the count is left alone, so a later signal still serves the next waiter.
  if (!cv_.wait_for(lock, timeout, [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

}  // namespace vqapp
