/*
 * Tests the small floating badge that PolishLogoPanel shows near a screen point, as an offer to
 * polish or as an error. The panel gets its window from a factory that returns a fake, and its
 * hide timer runs on a manual queue, so the tests move time by hand and check visibility on either
 * side of each deadline.
 */
#include "Vocalquill/Views/polish_logo_panel.hpp"

#include <gtest/gtest.h>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "tests/Vocalquill/Views/fake_panel_windows.hpp"

namespace vqapp {
namespace {

using namespace std::chrono_literals;
using testing::FakeBadgeWindow;

class BadgeTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::ManualQueue> main = std::make_shared<testing::ManualQueue>();
  // Not owned: the factory below stores the address here and hands the window itself to the panel.
  // It is null until the factory has run.
  FakeBadgeWindow* window = nullptr;
  int windowsMade = 0;
  // Declared last, so that the queue, the pointer and the counter its factory writes to are
  // initialised before the panel is built.
  PolishLogoPanel badge{main, [this] {
                          ++windowsMade;
                          auto w = std::make_unique<FakeBadgeWindow>();
                          window = w.get();
                          return w;
                        }};
};

TEST_F(BadgeTest, ShowsNearThePointAndHidesAfterThreeSeconds) {
  badge.show({500, 400});
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->text, "✦ Polish");
  EXPECT_FALSE(window->error);
  // The window is placed 40 to the left of the point and 16 further along y: 500 - 40 = 460 and
  // 400 + 16 = 416.
  EXPECT_EQ(window->position, (ScreenPoint{460, 416}));
  main->advance(2999ms);
  EXPECT_TRUE(window->visible);
  main->advance(1ms);
  EXPECT_FALSE(window->visible);
}

TEST_F(BadgeTest, AnErrorReplacesTheBadgeAndHidesTwoAndAHalfSecondsLater) {
  badge.show({500, 400});
  main->advance(1s);
  badge.showError("網路錯誤", {600, 300});
  EXPECT_EQ(window->text, "⚠ 網路錯誤");
  EXPECT_TRUE(window->error);
  EXPECT_EQ(window->position, (ScreenPoint{560, 316}));
  main->advance(2s);  // past the first show's 3 s
  EXPECT_TRUE(window->visible);
  // The error came at 1 s, so it is due to go at 1 + 2.5 = 3.5 s, which is now. At 3 s the first
  // show's timer must not have taken it down.
  main->advance(500ms);
  EXPECT_FALSE(window->visible);

  badge.show({500, 400});
  EXPECT_EQ(window->text, "✦ Polish");
  EXPECT_FALSE(window->error);
  // Three shows share one window, so text, error look and position have to be set again each time.
  EXPECT_EQ(windowsMade, 1);
}

TEST_F(BadgeTest, ClickHidesTheBadgeBeforeReportingIt) {
  testing::ScopedMemoryLog log;
  badge.show({1, 1});
  window->click();  // no onTapped: the click only hides
  EXPECT_FALSE(window->visible);

  // Starts as true so that the test also fails if onTapped is not called at all.
  bool visibleWhenTapped = true;
  badge.onTapped = [&] { visibleWhenTapped = window->visible; };
  badge.show({1, 1});
  window->click();
  EXPECT_FALSE(visibleWhenTapped);
  EXPECT_TRUE(log->anyContains("PolishLogoPanel tapped"));
  // The dismissed badge's timer is gone: a later show lasts its own 3 s.
  main->advance(2s);
  badge.show({1, 1});
  // Now 4 s after the dismissed show and 2 s after the new one: a timer left from the first would
  // have hidden the badge at 3 s.
  main->advance(2s);
  EXPECT_TRUE(window->visible);
}

}  // namespace
}  // namespace vqapp
