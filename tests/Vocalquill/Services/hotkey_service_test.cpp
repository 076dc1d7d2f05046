/*
 * Drives the hotkey service with scripted key events on a manually advanced queue and compares
 * what it emits, stamped in milliseconds, with an expected list. For a gesture, the fixture moves
 * the queue to a step's time, updates its record of the keys that are down and sends a key event
 * through the scripted tap, or flips the badge flag. The service's callbacks append to one list,
 * so the order and the time of events are checked together. The clock moves only when told to,
 * which lets boundaries such as 290 against 300 ms be tested exactly.
 */
#include "Vocalquill/Services/hotkey_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/scripted_accessibility.hpp"
#include "Vocalquill/Platform/Testing/scripted_event_tap.hpp"

namespace vqapp {
namespace {

using namespace std::chrono_literals;
using testing::ManualQueue;

enum class Act { press, release, leftPress, leftRelease, badgeOn, badgeOff, pressWithShift };

struct Step {
  // Counted from the fixture's origin, not from the previous step, so the times within a gesture
  // must not decrease.
  int atMs;
  Act act;
};

struct Gesture {
  std::string name;
  std::vector<Step> steps;
  // The clock runs on to this time after the last step, so an event that a timer fires late still
  // shows up: the short tap released at 100 ms has to stay silent until 1000 ms.
  int endMs;
  std::vector<std::string> expected;  // "<ms> <event>"
};

std::string eventName(TriggerEvent e) {
  switch (e) {
    case TriggerEvent::holdStart:
      return "holdStart";
    case TriggerEvent::holdRelease:
      return "holdRelease";
    case TriggerEvent::toggleStart:
      return "toggleStart";
    case TriggerEvent::toggleStop:
      return "toggleStop";
  }
  return "?";
}

class HotkeyFixture {
 public:
  // The callbacks hold a pointer to this fixture, so it must not be copied or moved once built.
  HotkeyFixture() {
    service = std::make_shared<HotkeyService>(tap, accessibility, queue);
    service->onTriggerEvent = [this](TriggerEvent e) { record(eventName(e)); };
    service->onSelectAndPolish = [this] { record("selectAndPolish"); };
  }

  void record(const std::string& what) {
    // Read from the queue's clock, so an event raised by a timer carries the time it fired: a
    // press at 0 gives "300 holdStart" although the next step is at 500.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(queue->now() - origin).count();
    emitted.push_back(std::to_string(ms) + " " + what);
  }

  // Plays the steps, modelling the Command flag as the X11 layer computes it: set while either
  // Super key is down.
  void play(const std::vector<Step>& steps, int endMs) {
    for (const auto& step : steps) {
      queue->advance(origin + std::chrono::milliseconds(step.atMs) - queue->now());
      std::uint64_t extra = 0;
      switch (step.act) {
        case Act::pressWithShift:
          // One more bit in the flags of an otherwise normal press; the table expects it to change
          // nothing about the hold.
          extra = 0x20000;
          [[fallthrough]];
        case Act::press:
          // The key state changes before flags() reads it, so a press carries the mask and the
          // release of the last key does not. When left Super is still down, the right key's
          // release carries the mask too: in the table, the one at 400 ms ends nothing and the
          // hold lasts until 700.
          right = true;
          tap->send(kRightCommandKeyCode, flags() | extra);
          break;
        case Act::release:
          right = false;
          tap->send(kRightCommandKeyCode, flags());
          break;
        case Act::leftPress:
          left = true;
          tap->send(kLeftCommandKeyCode, flags());
          break;
        case Act::leftRelease:
          left = false;
          tap->send(kLeftCommandKeyCode, flags());
          break;
        case Act::badgeOn:
          service->polishLogoVisible = true;
          break;
        case Act::badgeOff:
          service->polishLogoVisible = false;
          break;
      }
    }
    queue->advance(origin + std::chrono::milliseconds(endMs) - queue->now());
  }

  std::uint64_t flags() const { return (left || right) ? kCommandFlagMask : 0; }

  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  std::shared_ptr<testing::ScriptedEventTap> tap = std::make_shared<testing::ScriptedEventTap>();
  std::shared_ptr<testing::ScriptedAccessibility> accessibility =
      std::make_shared<testing::ScriptedAccessibility>();
  std::shared_ptr<HotkeyService> service;
  // Must stay below queue, whose clock its initialiser reads.
  Clock::time_point origin = queue->now();
  std::vector<std::string> emitted;
  bool left = false;
  bool right = false;
};

TEST(HotkeyService, GestureTable) {
  // Two rows pin the double-tap boundary. After a release at 100, a press at 390 comes 290 ms
  // later and starts a toggle at once; a press at 400 comes 300 ms later and counts as a new hold,
  // reported another 300 ms on, at 700.
  const std::vector<Gesture> gestures = {
      {"hold", {{0, Act::press}, {500, Act::release}}, 1000, {"300 holdStart", "500 holdRelease"}},
      {"short tap", {{0, Act::press}, {100, Act::release}}, 1000, {}},
      {"second press 0.29 s after the tap",
       {{0, Act::press}, {100, Act::release}, {390, Act::press}, {450, Act::release}},
       1500,
       {"390 toggleStart"}},
      {"second press exactly 0.30 s after the tap is a fresh hold",
       {{0, Act::press}, {100, Act::release}, {400, Act::press}, {800, Act::release}},
       1500,
       {"700 holdStart", "800 holdRelease"}},
      {"toggle stop",
       {{0, Act::press},
        {100, Act::release},
        {200, Act::press},
        {250, Act::release},
        {2000, Act::press},
        {2100, Act::release}},
       3000,
       {"200 toggleStart", "2000 toggleStop"}},
      {"badge without toggle recording",
       {{0, Act::badgeOn}, {10, Act::press}, {700, Act::release}},
       1500,
       {"10 selectAndPolish"}},
      {"badge during toggle recording stops it",
       {{0, Act::press},
        {100, Act::release},
        {200, Act::press},
        {250, Act::release},
        {500, Act::badgeOn},
        {1000, Act::press},
        {1100, Act::release}},
       2000,
       {"200 toggleStart", "1000 toggleStop"}},
      {"left Super alone", {{0, Act::leftPress}, {500, Act::leftRelease}}, 1000, {}},
      {"release while left Super is held",
       {{0, Act::press},
        {100, Act::leftPress},
        {400, Act::release},
        {500, Act::leftRelease},
        {600, Act::press},
        {700, Act::release}},
       1200,
       {"300 holdStart", "700 holdRelease"}},
      {"Shift with the key",
       {{0, Act::pressWithShift}, {400, Act::release}},
       1000,
       {"300 holdStart", "400 holdRelease"}},
      {"late second press after a long pause",
       {{0, Act::press}, {100, Act::release}, {5000, Act::press}, {5100, Act::release}},
       6000,
       {}},
  };
  for (const auto& g : gestures) {
    // A new fixture for each row, so no pending tap or toggle leaks from one gesture into the
    // next.
    HotkeyFixture f;
    ASSERT_TRUE(f.service->start());
    f.play(g.steps, g.endMs);
    EXPECT_EQ(f.emitted, g.expected) << g.name;
  }
}

TEST(HotkeyService, BadgePressLeavesHoldStateUntouched) {
  HotkeyFixture f;
  ASSERT_TRUE(f.service->start());
  f.service->polishLogoVisible = true;
  f.play({{0, Act::press}}, 100);
  EXPECT_FALSE(f.service->isHolding());
  f.service->polishLogoVisible = false;
  // Had the release at 200 counted as the end of a tap, the press at 300 would come within the
  // double-tap window and emit toggleStart.
  f.play({{200, Act::release}, {300, Act::press}, {400, Act::release}}, 1000);
  // The badge press's release was ignored; the later press is a plain short tap.
  EXPECT_EQ(f.emitted, std::vector<std::string>{"0 selectAndPolish"});
  // The clock stands at 1000, 600 ms after the release, and the flag is still set: the window is
  // not closed by a timer.
  EXPECT_TRUE(f.service->waitingForDoubleTap());
}

// The desktop's accessibility switch is the user's: starting the tap reads it and never turns
// it on.
TEST(HotkeyService, StartLeavesTheDesktopsAccessibilitySwitchAlone) {
  for (bool trusted : {true, false}) {
    testing::ScopedMemoryLog log;
    HotkeyFixture f;
    // Set before start(), which reads the switch and logs the hint only when it is off.
    f.accessibility->trusted = trusted;
    // The tap itself does not depend on accessibility here.
    EXPECT_TRUE(f.service->start());
    EXPECT_EQ(f.accessibility->trustRequests, 0);
    EXPECT_EQ(f.accessibility->trusted, trusted);
    EXPECT_EQ(log->anyContains("Accessibility not enabled: select-and-polish waits until it is "
                               "turned on (Settings → Permissions)"),
              !trusted);
    EXPECT_FALSE(log->anyContains("asked the accessibility bus"));
  }
}

// The coordinator refuses a start it cannot record, from inside the trigger callback; the
// gesture then ends there, and the next press is a fresh one.
TEST(HotkeyService, ARefusedStartLeavesTheKeyIdle) {
  const std::vector<Gesture> gestures = {
      {"refused double tap, then a hold",
       {{0, Act::press},
        {100, Act::release},
        {200, Act::press},
        {250, Act::release},
        {1000, Act::press},
        {1500, Act::release}},
       2000,
       {"200 toggleStart", "1300 holdStart"}},
      {"refused hold: its release ends nothing; a double tap follows",
       {{0, Act::press},
        {500, Act::release},
        {1000, Act::press},
        {1100, Act::release},
        {1200, Act::press},
        {1250, Act::release}},
       2000,
       {"300 holdStart", "1200 toggleStart"}},
  };
  for (const auto& g : gestures) {
    HotkeyFixture f;
    // Replaces the fixture's callback but still records, then refuses from inside the event, while
    // the service is in the middle of handling it. If a refused toggle stayed on, the press at
    // 1000 would give toggleStop instead of a hold at 1300.
    f.service->onTriggerEvent = [&f](TriggerEvent e) {
      f.record(eventName(e));
      if (e == TriggerEvent::holdStart || e == TriggerEvent::toggleStart) {
        f.service->startRefused();
      }
    };
    ASSERT_TRUE(f.service->start());
    f.play(g.steps, g.endMs);
    EXPECT_EQ(f.emitted, g.expected) << g.name;
    EXPECT_FALSE(f.service->isToggleRecording()) << g.name;
  }
}

TEST(HotkeyService, TapThatCannotStartIsReported) {
  testing::ScopedMemoryLog log;
  HotkeyFixture f;
  f.tap->canStart = false;
  EXPECT_FALSE(f.service->start());
  EXPECT_TRUE(log->anyContains("Failed to start the key listener"));

  f.tap->canStart = true;
  f.service->stop();
  EXPECT_TRUE(f.service->start());
  EXPECT_TRUE(log->anyContains("Event tap active"));
  // The fixture keeps its own reference to the tap, so the tap outlives the service and can show
  // that destroying the service deactivated it.
  f.service.reset();
  EXPECT_FALSE(f.tap->active());
}

TEST(HotkeyService, HoldTimerOfAReleasedServiceDoesNothing) {
  HotkeyFixture f;
  ASSERT_TRUE(f.service->start());
  f.play({{0, Act::press}}, 100);
  f.service.reset();
  // The press at 0 would become a hold at 300 ms. The service goes at 100 and the queue then runs
  // to 1100, past the moment the timer was due.
  f.queue->advance(1s);
  EXPECT_TRUE(f.emitted.empty());
}

}  // namespace
}  // namespace vqapp
