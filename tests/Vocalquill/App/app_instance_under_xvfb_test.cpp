// One Vocalquill per user and display, and a key listener that tells the truth, tried as a user
// meets them: the real program on a desktop of the test's own (Xvfb, openbox, a tray where the
// test asks for one), its windows found in the display's window list and read over the
// accessibility bus. Every wait is for something to happen, with a limit longer than the
// program's own for the same thing.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "Vocalquill/App/single_instance.hpp"
#include "tests/Vocalquill/App/app_on_desktop.hpp"
#include "tests/support/test_limits.hpp"

namespace {

using vq::test::AccessibleDesktop;
using vq::test::App;
using vq::test::eventually;
using vq::test::Screen;
using vq::test::ScreenReader;

// A later start waits a while for the running one to answer, then ends.
constexpr auto kLaterStartPatience = std::chrono::ceil<std::chrono::seconds>(
    vq::test::limits::beyond(vqapp::SingleInstance::kAskPatience));
constexpr const char* kNoModelRefusal = "未錄音：無語音模型";

class AppInstanceUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
  }

  void bringUp(bool tray) {
    ASSERT_TRUE(desktop.startAccessibilityService(true));
    ASSERT_TRUE(desktop.startWindowManager());
    if (tray) {
      ASSERT_TRUE(desktop.startTray());
    }
  }

  bool menuShown() { return screen.window(vq::test::isMenuBarWindow).has_value(); }

  // A later start, which must leave at once with status 0 and say that the running one's window
  // is shown; and the window is shown.
  void startAgainAndSeeTheWindow(App& app) {
    const auto later = app.startAgain(kLaterStartPatience);
    ASSERT_TRUE(later) << "the later start did not end\n" << app.log();
    EXPECT_EQ(later->status, 0) << later->errors;
    EXPECT_NE(later->errors.find("Vocalquill is already running on this display (" +
                                 desktop.display() + ", process "),
              std::string::npos)
        << later->errors;
    EXPECT_NE(later->errors.find("its window is shown."), std::string::npos) << later->errors;
    // It never got as far as listening for the key.
    EXPECT_EQ(later->errors.find("Event tap"), std::string::npos) << later->errors;
    ASSERT_TRUE(eventually([&] { return menuShown(); })) << app.log();
  }

  // Declared first, so that the programs stop before their desktop does.
  AccessibleDesktop desktop;
  vq::test::TempDir home;
  ScreenReader reader{desktop};
  Screen screen{desktop};
};

// Without a tray the menu-bar window is the way in: closed, it hides, and starting Vocalquill
// again shows it; the later start does not run a second listener, so a press is heard once.
TEST_F(AppInstanceUnderXvfb, WithoutATrayALaterStartShowsTheClosedWindowAndAPressIsHeardOnce) {
  bringUp(/*tray=*/false);
  App app(desktop, home);
  app.start();
  std::optional<Screen::Box> menu;
  ASSERT_TRUE(eventually([&] {
    return (menu = screen.window(vq::test::isMenuBarWindow)).has_value();
  })) << app.log();
  EXPECT_TRUE(reader.showsStartingWith("This desktop shows no tray icons")) << app.log();
  screen.close(*menu);
  ASSERT_TRUE(eventually([&] { return !menuShown(); })) << app.log();

  startAgainAndSeeTheWindow(app);
  EXPECT_EQ(app.count("Another start of Vocalquill on this display: showing the window"), 1);

  app.keys({"keydown", "Super_R"});
  const bool refused = eventually([&] { return reader.shows(kNoModelRefusal); });
  app.keys({"keyup", "Super_R"});
  ASSERT_TRUE(refused) << app.log();
  EXPECT_EQ(app.count("→ holdStart"), 1) << app.log();
  EXPECT_EQ(app.count("Event tap active"), 1) << app.log();
}

// With a tray, a later start opens the menu-bar window at the icon, as a click on it does.
TEST_F(AppInstanceUnderXvfb, WithATrayALaterStartOpensTheMenuAtTheIcon) {
  bringUp(/*tray=*/true);
  App app(desktop, home);
  app.start();
  ASSERT_TRUE(eventually([&] { return screen.window(vq::test::isTrayIcon).has_value(); }))
      << app.log();
  EXPECT_FALSE(menuShown());
  startAgainAndSeeTheWindow(app);
}

// A running instance killed outright leaves its lock and its socket behind: the next start runs
// all the same, and answers later starts itself.
TEST_F(AppInstanceUnderXvfb, AStartAfterTheRunningOneWasKilledRuns) {
  bringUp(/*tray=*/false);
  App app(desktop, home);
  app.start();
  app.killOutright();
  app.start();
  EXPECT_EQ(app.count("Event tap active"), 1) << app.log();
  ASSERT_TRUE(eventually([&] { return menuShown(); })) << app.log();
  std::optional<Screen::Box> menu = screen.window(vq::test::isMenuBarWindow);
  ASSERT_TRUE(menu);
  screen.close(*menu);
  ASSERT_TRUE(eventually([&] { return !menuShown(); })) << app.log();
  startAgainAndSeeTheWindow(app);
}

// Where the key cannot be heard (here: a Wayland session, whose X server is only there for X11
// programs), the window never says "Ready": it names the key listener, why it cannot run, and
// what to do.
TEST_F(AppInstanceUnderXvfb, WhereTheKeyCannotBeHeardTheWindowNamesTheKeyListener) {
  bringUp(/*tray=*/false);
  App app(desktop, home);
  app.setEnvironment("WAYLAND_DISPLAY", "wayland-vq-test");
  app.start();
  ASSERT_TRUE(eventually([&] { return reader.shows("Key listener not running"); })) << app.log();
  EXPECT_TRUE(reader.shows("Not ready to dictate"));
  EXPECT_TRUE(reader.showsStartingWith(
      "The key listener could not start: this is a Wayland session, where no application may "
      "listen to a key for the whole desktop. Log out and choose an X11 session"));
  EXPECT_FALSE(reader.showsStartingWith("Ready"));
  std::optional<Screen::Box> menu = screen.window(vq::test::isMenuBarWindow);
  ASSERT_TRUE(menu);
  EXPECT_EQ(screen.grab(*menu).count(vq::test::checkGreen), 0) << "a green check mark";
  EXPECT_EQ(app.count("Failed to start the key listener: this is a Wayland session"), 1)
      << app.log();
}

}  // namespace
