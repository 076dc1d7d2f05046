#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>
#include <vector>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/qt_main_queue.hpp"

using namespace std::chrono_literals;
using vqapp::Semaphore;
using vqapp::SerialQueue;
using vqapp::testing::ManualQueue;

TEST(SerialQueue, RunsWorkInOrderOnItsOwnThreadAndDelayedWorkByDeadline) {
  SerialQueue queue("com.vocalquill.test");
  std::vector<int> order;
  Semaphore done;
  queue.asyncAfter(20ms, [&] {
    order.push_back(3);
    done.signal();
  });
  queue.asyncAfter(5ms, [&] { order.push_back(2); });
  auto cancelled = queue.asyncAfter(1ms, [&] { order.push_back(99); });
  cancelled->cancel();
  bool onQueue = false;
  queue.async([&] {
    order.push_back(1);
    onQueue = queue.isCurrent();
  });
  ASSERT_TRUE(done.waitFor(5s));
  queue.sync([] {});
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, SyncFromInsideTheQueueRunsInline) {
  SerialQueue queue("inline");
  int value = 0;
  queue.sync([&] { queue.sync([&] { value = 7; }); });
  EXPECT_EQ(value, 7);
}

TEST(Semaphore, WaitForTimesOutWithoutSignal) {
  Semaphore semaphore;
  EXPECT_FALSE(semaphore.waitFor(1ms));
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
  queue.advance(1ms);
  EXPECT_EQ(log, (std::vector<std::string>{"now", "hold"}));
  EXPECT_EQ(queue.now() - start, 300ms);
}

TEST(ManualQueue, RepeatingTimerTicksUntilCancelled) {
  ManualQueue queue;
  int ticks = 0;
  auto timer = queue.scheduleRepeating(200ms, [&] { ++ticks; });
  queue.advance(1s);
  EXPECT_EQ(ticks, 5);
  timer->cancel();
  queue.advance(1s);
  EXPECT_EQ(ticks, 5);
}

TEST(QtMainQueue, RunsPostedAndDelayedWorkOnTheEventLoopThread) {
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
  QCoreApplication::exec();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(onMain);
}
