/*
 * Runs queued jobs on detached worker threads that live as long as the process. One queue has a
 * single worker and so keeps its tasks in order; the other spreads blocking jobs over several.
 * Both are built with the singleton, and submitting a job only appends it and wakes one worker.
 */
#include "ffi/vocalquill-ffi/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/shared-types/core_log.hpp"

namespace vq::ffi {

namespace {

// A queue drained by a fixed set of detached threads. Jobs are wrapped by their submitters;
// an exception that still escapes is reported and swallowed so a worker never dies.
class WorkQueue {
 public:
  explicit WorkQueue(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      std::thread([this] { run(); }).detach();
    }
  }

  void push(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

  std::thread::id first_thread() const { return first_; }

 private:
  void run() {
    {
      std::lock_guard lock(mutex_);
      // With a single worker this is the id of the queue's only thread, which on_runtime_thread
      // compares against.
      if (first_ == std::thread::id()) first_ = std::this_thread::get_id();
    }
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        // The job is moved out and the lock released before it runs, so a job may push to its own
        // queue without deadlock.
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      try {
        job();
      } catch (const std::exception& e) {
        log_line(std::string("[FFI] runtime job failed: ") + e.what());
      } catch (...) {
        log_line("[FFI] runtime job failed");
      }
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::thread::id first_;
};

}  // namespace

struct Runtime::Impl {
  WorkQueue runtime_thread{1};
  // hardware_concurrency may return 0: 0 or 2 gives 4 threads, 12 gives 12.
  WorkQueue blocking_pool{std::max(4u, std::thread::hardware_concurrency())};
};

Runtime::Runtime() : impl_(new Impl) {}

Runtime& Runtime::instance() {
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(std::function<void()> task) { impl_->runtime_thread.push(std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> job) {
  impl_->blocking_pool.push(std::move(job));
}

bool Runtime::on_runtime_thread() const {
  return impl_->runtime_thread.first_thread() == std::this_thread::get_id();
}

}  // namespace vq::ffi
