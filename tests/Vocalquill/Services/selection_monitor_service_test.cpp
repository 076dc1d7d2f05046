/*
 * Checks that the selection monitor turns a polled selection into single "appeared" and "cleared"
 * events. Each test scripts what accessibility reports, then either calls tick() for one poll or
 * starts the monitor and advances a manual queue. The monitor remembers from poll to poll whether
 * a selection was reported, so the order of the steps decides which events are due.
 */
#include "Vocalquill/Services/selection_monitor_service.hpp"

#include <gtest/gtest.h>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/scripted_accessibility.hpp"

namespace vqapp {
namespace {

using namespace std::chrono_literals;

class SelectionMonitorTest : public ::testing::Test {
 protected:
  // Only the kind of event is recorded, so the tests check when the callbacks fire, not the text
  // they pass.
  void SetUp() override {
    monitor->onSelectionAppeared = [this](const std::string&) { events.push_back("appeared"); };
    monitor->onSelectionCleared = [this] { events.push_back("cleared"); };
  }
  std::shared_ptr<testing::ScriptedAccessibility> ax =
      std::make_shared<testing::ScriptedAccessibility>();
  std::shared_ptr<testing::ManualQueue> main = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<SelectionMonitorService> monitor =
      std::make_shared<SelectionMonitorService>(ax, main);
  std::vector<std::string> events;
};

TEST_F(SelectionMonitorTest, ReportsOnlyTheTransitionsOfMoreThanOneCharacter) {
  struct Poll {
    std::optional<std::string> selection;
    std::vector<std::string> reported;
  };
  const std::vector<Poll> polls = {
      {std::string("abc"), {"appeared"}},
      {std::string("abcd"), {}},        // extended: nothing new
      {std::string("a"), {"cleared"}},  // one character counts as none
      {std::nullopt, {}},
      {std::string("e\xCC\x81"), {}},  // one grapheme, two code points
      {std::string("選取"), {"appeared"}},
      {std::string(""), {"cleared"}},
      {std::string("xy"), {"appeared"}},
      {std::nullopt, {"cleared"}},
  };
  for (const auto& poll : polls) {
    // Only the events are cleared, not the monitor's memory: "abcd" reports nothing because "abc"
    // was reported one row earlier.
    events.clear();
    ax->selection = poll.selection;
    monitor->tick();
    EXPECT_EQ(events, poll.reported) << poll.selection.value_or("<none>");
  }
}

TEST_F(SelectionMonitorTest, PollsEveryTwoHundredMillisecondsWhileRunning) {
  monitor->start();
  ax->selection = "hello";
  // The first poll is due a full period after start(), so 199 ms give nothing and one more gives
  // the event.
  main->advance(199ms);
  EXPECT_TRUE(events.empty());
  main->advance(1ms);
  EXPECT_EQ(events, std::vector<std::string>{"appeared"});

  // Stopping reports nothing; starting again reports the selection that is still there.
  monitor->stop();
  ax->selection.reset();
  // Five periods pass with the selection gone, and no "cleared" may come from a stopped monitor.
  main->advance(1s);
  EXPECT_EQ(events, std::vector<std::string>{"appeared"});
  ax->selection = "hello";
  // A second stop in a row must do no harm to the start that follows.
  monitor->stop();
  monitor->start();
  main->advance(200ms);
  EXPECT_EQ(events, (std::vector<std::string>{"appeared", "appeared"}));

  const int readsBefore = ax->reads;
  // Drops the test's reference without stopping first: a poll still waiting on the queue must
  // neither keep the monitor alive nor read again.
  monitor.reset();
  main->advance(1s);
  EXPECT_EQ(ax->reads, readsBefore) << "a released monitor polls no more";
}

// A terminal's selection is never offered: polishing it would mean copying with a key that
// interrupts the program running there.
TEST_F(SelectionMonitorTest, ASelectionInATerminalCountsAsNone) {
  testing::ScopedMemoryLog log;
  bool terminal = true;
  monitor->focusIsTerminal = [&] { return terminal; };
  struct Poll {
    bool terminal;
    std::vector<std::string> reported;
  };
  const std::vector<Poll> polls = {
      {true, {}},
      {true, {}},
      {false, {"appeared"}},  // the same text, now in an editor
      {true, {"cleared"}},    // focus back in the terminal
      {false, {"appeared"}},
  };
  ax->selection = "ls -la";
  for (const auto& poll : polls) {
    events.clear();
    terminal = poll.terminal;
    monitor->tick();
    EXPECT_EQ(events, poll.reported) << poll.terminal;
  }
  // Three of the five polls find the selection in a terminal, but only two lines are logged: one
  // for the first two polls together and one for the return in the fourth. The line marks the
  // change, not each poll.
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{
                "session debug: SelectionMonitor: a selection in a terminal is not offered",
                "session debug: SelectionMonitor: a selection in a terminal is not offered"}));
}

TEST_F(SelectionMonitorTest, DoesNotRunWithoutAccessibilityTrust) {
  testing::ScopedMemoryLog log;
  ax->trusted = false;
  ax->selection = "hello";
  monitor->start();
  main->advance(1s);
  EXPECT_FALSE(monitor->isPolling());
  EXPECT_TRUE(events.empty());
  // Starting only checks for trust; it must not ask the user for it.
  EXPECT_EQ(ax->trustRequests, 0);
  EXPECT_TRUE(log->anyContains("SelectionMonitor: AX not trusted, skipping"));
}

}  // namespace
}  // namespace vqapp
