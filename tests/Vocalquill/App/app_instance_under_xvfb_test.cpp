// One Vocalquill per user and display, and a key listener that tells the truth, tried as a user
// meets them: the real program on a desktop of the test's own (Xvfb, openbox, a tray where the
// test asks for one), its windows found in the display's window list and read over the
// accessibility bus. Every wait is for something to happen, with a limit longer than the
// program's own for the same thing.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

  // Closes the menu-bar window shown on its own (no tray), as its close button does.
  void closeTheWindow(const App& app) {
    ASSERT_TRUE(eventually([&] { return menuShown(); })) << app.log();
    std::optional<Screen::Box> menu = screen.window(vq::test::isMenuBarWindow);
    ASSERT_TRUE(menu);
    screen.close(*menu);
    ASSERT_TRUE(eventually([&] { return !menuShown(); })) << app.log();
  }

  // Where the running program says, on its mark on the display, that it answers later starts.
  std::filesystem::path announcedSocket() {
    Display* x = XOpenDisplay(desktop.display().c_str());
    if (x == nullptr) return {};
    const std::string name = "_VOCALQUILL_INSTANCE_" + std::to_string(geteuid());
    const Window owner = XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False));
    std::string text;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (owner != 0 &&
        XGetWindowProperty(x, owner, XInternAtom(x, "_VOCALQUILL_INSTANCE", False), 0, 1024,
                           False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && format == 8) {
      text.assign(reinterpret_cast<const char*>(data), items);
    }
    if (data != nullptr) XFree(data);
    XCloseDisplay(x);
    // "<process id>\n<socket>\n"
    const auto first = text.find('\n');
    const auto second = first == std::string::npos ? first : text.find('\n', first + 1);
    if (second == std::string::npos) return {};
    return text.substr(first + 1, second - first - 1);
  }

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

// The running one is found whatever the environment of a later start: without a runtime folder
// (a login item, a start from a terminal of another session), or with another one, the later
// start shows the running one's window and leaves; a press is still heard once.
TEST_F(AppInstanceUnderXvfb, ALaterStartWithAnotherOrNoRuntimeFolderShowsTheRunningOnesWindow) {
  bringUp(/*tray=*/false);
  App app(desktop, home);
  app.start();
  vq::test::TempDir otherRuntime;
  std::filesystem::permissions(otherRuntime.path(), std::filesystem::perms::owner_all);
  const std::optional<std::string> variants[] = {std::nullopt, otherRuntime.path().string()};
  for (const auto& runtime : variants) {
    SCOPED_TRACE(runtime.value_or("no XDG_RUNTIME_DIR"));
    closeTheWindow(app);
    if (runtime) {
      app.setEnvironment("XDG_RUNTIME_DIR", *runtime);
    } else {
      app.unsetEnvironment("XDG_RUNTIME_DIR");
    }
    startAgainAndSeeTheWindow(app);
  }
  EXPECT_EQ(app.count("Another start of Vocalquill on this display: showing the window"), 2);
  EXPECT_EQ(app.count("Event tap active"), 1) << app.log();
}

// Without a runtime folder, another user who made the program's usual folder under /tmp first
// neither keeps it from running once nor from being found: it answers from a folder of its own.
TEST_F(AppInstanceUnderXvfb, AUsualFolderTakenByAnotherUserNeitherStopsNorHidesIt) {
  vq::test::TempDir tmp;
  std::filesystem::permissions(tmp.path(), std::filesystem::perms::all |
                                               std::filesystem::perms::sticky_bit);
  const auto taken = tmp.path() / ("vocalquill-" + std::to_string(geteuid()));
  ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
  if (chown(taken.c_str(), 12345, 12345) != 0) GTEST_SKIP() << "only root can give a folder away";
  bringUp(/*tray=*/false);
  App app(desktop, home);
  app.unsetEnvironment("XDG_RUNTIME_DIR");
  app.setEnvironment("TMPDIR", tmp.path().string());
  app.start();
  const auto socket = announcedSocket();
  ASSERT_FALSE(socket.empty()) << app.log();
  EXPECT_EQ(socket.parent_path().parent_path(), tmp.path());
  EXPECT_NE(socket.parent_path(), taken);
  struct stat folder {};
  ASSERT_EQ(lstat(socket.parent_path().c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_uid, geteuid());
  EXPECT_EQ(folder.st_mode & 077, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(taken));
  closeTheWindow(app);
  startAgainAndSeeTheWindow(app);
  EXPECT_EQ(app.count("Event tap active"), 1) << app.log();
}

// A flood of connections that say nothing (more than the process has file descriptors for)
// neither takes the running one's socket away nor keeps a later start from reaching it.
TEST_F(AppInstanceUnderXvfb, AFloodOfSilentConnectionsDoesNotSilenceIt) {
  bringUp(/*tray=*/false);
  App app(desktop, home);
  // The program runs with the usual limit of 1,024 file descriptors; the flood comes from a
  // process allowed more.
  rlimit usual{}, raised{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
  if (raised.rlim_max < 2048) GTEST_SKIP() << "this process may not open 1,100 connections";
  usual = raised;
  usual.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
  app.start();
  raised.rlim_cur = std::max<rlim_t>(raised.rlim_cur, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  const auto socket = announcedSocket();
  ASSERT_FALSE(socket.empty()) << app.log();
  closeTheWindow(app);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  std::vector<int> silent;
  for (int i = 0; i < 1100; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // A full queue makes connect wait for the program to take one; a hung program ends the wait.
    const timeval patience{static_cast<time_t>(vq::test::limits::kReaction.count()), 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      break;
    }
    silent.push_back(fd);
  }
  EXPECT_EQ(silent.size(), 1100u) << app.log();
  startAgainAndSeeTheWindow(app);
  EXPECT_TRUE(eventually([&] { return app.count("that sent no request") > 0; })) << app.log();
  EXPECT_EQ(app.count("Event tap active"), 1) << app.log();
  for (const int fd : silent) close(fd);
}

// A socket file removed from under the running one (a cleaner of old files, a user tidying up)
// is made again, and said so; a later start still reaches it.
TEST_F(AppInstanceUnderXvfb, ASocketRemovedUnderItIsMadeAgain) {
  bringUp(/*tray=*/false);
  App app(desktop, home);
  app.start();
  const auto socket = announcedSocket();
  ASSERT_FALSE(socket.empty()) << app.log();
  ASSERT_TRUE(std::filesystem::remove(socket));
  EXPECT_TRUE(eventually([&] { return app.count("was removed; made it again") == 1; }))
      << app.log();
  EXPECT_TRUE(std::filesystem::is_socket(socket));
  closeTheWindow(app);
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
