#pragma once

// Drives a task of the core's asynchronous calls to its end from the test's thread, as the
// shell's poll loop would, and counts the polls it took.

#include <condition_variable>
#include <mutex>

#include "ffi/vocalquill-ffi/task.hpp"

namespace vq::test {

struct TaskRun {
  int polls = 0;
};

template <class T>
T run_task(ffi::Task<T> task, TaskRun* run = nullptr) {
  std::mutex m;
  std::condition_variable cv;
  int wakes = 0;
  int polls = 0;
  for (;;) {
    ++polls;
    const bool done = task.poll([&] {
      std::lock_guard l(m);
      ++wakes;
      cv.notify_all();
    });
    if (done) break;
    std::unique_lock l(m);
    cv.wait(l, [&] { return wakes >= polls; });
  }
  if (run) run->polls = polls;
  return task.take();
}

}  // namespace vq::test
