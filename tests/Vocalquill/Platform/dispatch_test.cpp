/*
 * Checks that the serial, manual and Qt main-loop queues run immediate, delayed and repeating work
 * in the expected order, and that a throwing task becomes a log line instead of stopping its
 * queue. The threaded tests wait on a semaphore, and the Qt ones run an event loop that a delayed
 * task quits, before they assert on locals the tasks wrote. The manual queue needs no waiting,
 * because its clock moves only when the test advances it. The failure tests install an in-memory
 * log before creating a queue, so the queue is destroyed first.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Vocalquill/Platform/Linux/qt_main_queue.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "tests/support/test_limits.hpp"

using namespace std::chrono_literals;
using vqapp::Semaphore;
using vqapp::SerialQueue;
using vqapp::testing::ManualQueue;
using vqapp::testing::ScopedMemoryLog;

namespace {

// What reading a hostile answer throws: a member of the wrong type.
void readHostileListing() {
  // The key must be present: value() falls back to its default only for a missing key, and throws
  // type_error 302 here because 5 is not a string.
  auto entry = nlohmann::json::parse(R"({"type":5,"path":"x"})");
  (void)entry.value("type", std::string());
}

// Every way a task can fail: the library's own exceptions, ours, and one that is no
// std::exception at all.
const std::vector<std::pair<std::function<void()>, std::string>> kFailures = {
    {readHostileListing,
     "Queue {q}: a task failed: [json.exception.type_error.302] type must be "
     "string, but is number"},
    {[] { throw std::runtime_error("disk on fire"); }, "Queue {q}: a task failed: disk on fire"},
    {[] { throw 42; }, "Queue {q}: a task failed: an exception that is not a std::exception"},
};

// Replaces the three characters of {q}, so "Queue {q}: a task failed: disk on fire" with "main"
// gives "app error: Queue main: a task failed: disk on fire". The pattern must contain {q}, or
// replace throws on npos.
std::string expectedLine(const std::string& pattern, const std::string& queue) {
  std::string line = pattern;
  line.replace(line.find("{q}"), 3, queue);
  return "app error: " + line;
}

}  // namespace

TEST(SerialQueue, RunsWorkInOrderOnItsOwnThreadAndDelayedWorkByDeadline) {
  SerialQueue queue("com.vocalquill.test");
  std::vector<int> order;
  Semaphore done;
  // Scheduled so that the order cannot depend on how fast this thread runs: immediate work
  // first, then deadlines that only grow.
  bool onQueue = false;
  queue.async([&] {
    order.push_back(1);
    onQueue = queue.isCurrent();
  });
  auto cancelled = queue.asyncAfter(1ms, [&] { order.push_back(99); });
  cancelled->cancel();
  queue.asyncAfter(5ms, [&] { order.push_back(2); });
  queue.asyncAfter(20ms, [&] {
    order.push_back(3);
    done.signal();
  });
  ASSERT_TRUE(done.waitFor(vq::test::limits::kReaction));
  // The third task signals before it has returned; this empty block queues behind it, so that task
  // is over before the locals are read.
  queue.sync([] {});
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, SyncFromInsideTheQueueRunsInline) {
  SerialQueue queue("inline");
  int value = 0;
  // The inner call comes from the queue's own thread, where waiting for a queued block would
  // deadlock.
  queue.sync([&] { queue.sync([&] { value = 7; }); });
  EXPECT_EQ(value, 7);
}

TEST(Semaphore, WaitForTimesOutWithoutSignal) {
  Semaphore semaphore;
  EXPECT_FALSE(semaphore.waitFor(1ms));
  // Signalled before anyone waits: the signal is kept, so the next wait succeeds.
  semaphore.signal();
  EXPECT_TRUE(semaphore.waitFor(1ms));
}

TEST(ManualQueue, DelayedWorkRunsOnlyWhenTheVirtualClockReachesIt) {
  ManualQueue queue;
  std::vector<std::string> log;
  auto start = queue.now();
  queue.asyncAfter(300ms, [&] { log.push_back("hold"); });
  auto cancelled = queue.asyncAfter(100ms, [&] { log.push_back("cancelled"); });
  queue.async([&] { log.push_back("now"); });
  cancelled->cancel();
  queue.runPending();
  EXPECT_EQ(log, (std::vector<std::string>{"now"}));
  queue.advance(299ms);
  EXPECT_EQ(log.size(), 1u);
  // 299 + 1 reaches the 300 ms deadline exactly, which counts as due.
  queue.advance(1ms);
  EXPECT_EQ(log, (std::vector<std::string>{"now", "hold"}));
  EXPECT_EQ(queue.now() - start, 300ms);
}

TEST(ManualQueue, RepeatingTimerTicksUntilCancelled) {
  ManualQueue queue;
  int ticks = 0;
  auto timer = queue.scheduleRepeating(200ms, [&] { ++ticks; });
  // Ticks fall at 200, 400, 600, 800 and 1000 ms; the one on the end of the interval is included,
  // hence 5.
  queue.advance(1s);
  EXPECT_EQ(ticks, 5);
  timer->cancel();
  queue.advance(1s);
  EXPECT_EQ(ticks, 5);
}

TEST(QtMainQueue, RunsPostedAndDelayedWorkOnTheEventLoopThread) {
  // QCoreApplication keeps a reference to argc, so it must outlive app.
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  vqapp::QtMainQueue main;
  SerialQueue worker("worker");
  std::vector<int> order;
  bool onMain = false;
  worker.async([&] {
    main.async([&] { order.push_back(1); });
    main.asyncAfter(10ms, [&] {
      order.push_back(2);
      onMain = main.isCurrent();
      QCoreApplication::quit();
    });
  });
  // Returns only once the delayed task calls quit, by which time both tasks have run on this
  // thread.
  QCoreApplication::exec();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(onMain);
}

TEST(SerialQueue, ATaskThatThrowsIsLoggedAndTheQueueGoesOn) {
  for (const auto& [fail, pattern] : kFailures) {
    ScopedMemoryLog log;
    SerialQueue queue("com.vocalquill.test");
    Semaphore after;
    queue.async(fail);
    queue.async([&] { after.signal(); });
    ASSERT_TRUE(after.waitFor(vq::test::limits::kReaction));
    // sync from another thread returns although its block threw.
    queue.sync(fail);
    queue.sync([&] { queue.sync(fail); });  // inline on the queue
    // One line each for the async, the sync and the nested sync: the inner failure is not logged
    // again by the outer block.
    EXPECT_EQ(log->lines(),
              std::vector<std::string>(3, expectedLine(pattern, "com.vocalquill.test")));
  }
}

TEST(ManualQueue, ATaskThatThrowsIsLoggedAndATimerKeepsTicking) {
  ScopedMemoryLog log;
  ManualQueue queue;
  int ticks = 0;
  auto timer = queue.scheduleRepeating(200ms, [&] {
    // The count rises before the throw, so the failing tick at 400 ms is still one of the 5.
    if (++ticks == 2) throw std::runtime_error("tick two");
  });
  queue.async([] { throw std::runtime_error("posted"); });
  bool ranAfter = false;
  queue.async([&] { ranAfter = true; });
  queue.advance(1s);
  timer->cancel();
  EXPECT_TRUE(ranAfter);
  EXPECT_EQ(ticks, 5);
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{"app error: Queue manual: a task failed: posted",
                                      "app error: Queue timer: a task failed: tick two"}));
}

TEST(QtMainQueue, ATaskThatThrowsNeverLeavesTheEventLoop) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  for (const auto& [fail, pattern] : kFailures) {
    ScopedMemoryLog log;
    vqapp::QtMainQueue main;
    SerialQueue worker("worker");
    bool reached = false;
    worker.async([&, fail = fail] {
      main.async(fail);
      main.asyncAfter(1ms, fail);
      main.sync(fail);  // a blocking call from another thread comes back
      // Timers fire in deadline order, so the throwing one has run before this one.
      main.asyncAfter(5ms, [&] {
        reached = true;
        QCoreApplication::quit();
      });
    });
    QCoreApplication::exec();
    // The loop can quit while the worker is still returning from its last asyncAfter call; this
    // waits for that task to end before main and reached go out of scope.
    worker.sync([] {});
    EXPECT_TRUE(reached);
    // One line each for async, asyncAfter and sync.
    EXPECT_EQ(log->lines().size(), 3u);
    for (const auto& line : log->lines()) EXPECT_EQ(line, expectedLine(pattern, "main"));
  }
}
