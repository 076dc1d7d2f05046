/*
 * Drives coroutine tasks by hand to pin down how polling, blocking jobs and wakes fit together. A
 * poll runs the body until it finishes or awaits a job, the job runs on another thread and fires
 * the waker, and the body resumes only inside the next poll. Once poll has returned true, take
 * yields the value or rethrows the exception.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "ffi/vocalquill-ffi/task.hpp"

namespace vq::ffi {
namespace {

// Counts wakes and lets the test wait for one without sleeping for a fixed time.
struct WakeCounter {
  std::mutex m;
  std::condition_variable cv;
  int wakes = 0;
  // The waker keeps a pointer to this counter, so the counter must outlive any job that can still
  // wake it.
  Waker waker() {
    return [this] {
      std::lock_guard l(m);
      ++wakes;
      cv.notify_all();
    };
  }
  // The count is cumulative, so callers pass the total expected so far, and a wake that came
  // before this call is not lost.
  void wait_for(int n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return wakes >= n; });
  }
};

Task<int> immediate() { co_return 7; }

TEST(Task, BodyWithoutWaitFinishesInFirstPoll) {
  auto t = immediate();
  WakeCounter w;
  EXPECT_TRUE(t.poll(w.waker()));
  EXPECT_EQ(t.take(), 7);
  EXPECT_EQ(w.wakes, 0);
}

Task<std::string> two_steps(std::thread::id* resumed_on, std::thread::id* job_on) {
  auto a = co_await run_blocking([job_on] {
    *job_on = std::this_thread::get_id();
    return std::string("a");
  });
  *resumed_on = std::this_thread::get_id();
  co_await run_blocking([] {});
  co_return a + "b";
}

TEST(Task, ResumesOnThePollingThreadAfterEachWake) {
  std::thread::id resumed_on, job_on;
  auto t = two_steps(&resumed_on, &job_on);
  WakeCounter w;
  int polls = 0;
  while (!t.poll(w.waker())) {
    ++polls;
    w.wait_for(polls);
  }
  EXPECT_EQ(t.take(), "ab");
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
  EXPECT_NE(job_on, std::this_thread::get_id());
}

TEST(Task, PollBeforeTheWorkEndsDoesNotResumeEarly) {
  std::mutex gate;
  // Holding the gate keeps the job blocked, so both polls below surely happen before the work
  // ends.
  gate.lock();
  auto body = [&]() -> Task<int> {
    co_await run_blocking([&] { std::lock_guard l(gate); });
    co_return 1;
  };
  auto t = body();
  WakeCounter w;
  EXPECT_FALSE(t.poll(w.waker()));
  EXPECT_FALSE(t.poll(w.waker()));  // still waiting: must not resume the body
  gate.unlock();
  w.wait_for(1);
  EXPECT_TRUE(t.poll(w.waker()));
  EXPECT_EQ(t.take(), 1);
}

TEST(Task, ExceptionsInJobOrBodyAreRethrownByTake) {
  auto failing_job = []() -> Task<int> {
    co_await run_blocking([]() -> int { throw std::runtime_error("job"); });
    co_return 0;
  };
  auto t = failing_job();
  WakeCounter w;
  int polls = 0;
  while (!t.poll(w.waker())) w.wait_for(++polls);
  EXPECT_THROW(t.take(), std::runtime_error);
}

TEST(Task, DroppingASuspendedTaskIsSafe) {
  // Both locals sit outside the inner block because the job and its waker use them after the task
  // is gone.
  std::atomic<bool> ran{false};
  WakeCounter w;
  {
    auto body = [&]() -> Task<int> {
      co_await run_blocking([&] { ran = true; });
      co_return 1;
    };
    auto t = body();
    t.poll(w.waker());
  }
  // The job still runs to the end on the pool and wakes; only the body is gone.
  w.wait_for(1);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vq::ffi
