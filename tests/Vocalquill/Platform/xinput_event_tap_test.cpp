#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/event_tap.hpp"
#include "tests/support/test_limits.hpp"
#include "tests/support/xvfb_server.hpp"

// Last: the X11 headers define macros (None, Bool, Status) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace vqapp {
namespace {

pid_t spawn(std::vector<std::string> args, posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int run(std::vector<std::string> args) {
  const pid_t pid = spawn(std::move(args));
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "test_xinput_event_tap";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);  // lives for the process
  return *instance;
}

// Serves the event loop until `count` events arrived (or the limit passed).
void waitForEvents(const std::vector<ModifierEvent>& events, std::size_t count) {
  QElapsedTimer timer;
  timer.start();
  const auto limit = std::chrono::milliseconds(vq::test::limits::kReaction).count();
  while (events.size() < count && timer.elapsed() < limit) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

// Each way a desktop can lack the tap is named, with what the user can do about it.
TEST(XInputEventTap, DoesNotStartWithoutAnXDisplayAndSaysWhy) {
  app();
  const char* saved = std::getenv("DISPLAY");
  const std::string previous = saved ? saved : "";
  struct Case {
    const char* display;  // none: unset
    const char* wayland;
    const char* reasonStart;
    const char* remedyStart;
  };
  for (const auto& c : {
           Case{nullptr, nullptr, "there is no X11 display", "Start Vocalquill from an X11"},
           Case{":0", "wayland-0", "this is a Wayland session", "Log out and choose an X11"},
           Case{":65001", nullptr, "the X11 display \":65001\" could not be opened", "Start"},
       }) {
    SCOPED_TRACE(c.reasonStart);
    if (c.display)
      setenv("DISPLAY", c.display, 1);
    else
      unsetenv("DISPLAY");
    if (c.wayland)
      setenv("WAYLAND_DISPLAY", c.wayland, 1);
    else
      unsetenv("WAYLAND_DISPLAY");
    auto tap = makeXInputEventTap();
    EXPECT_FALSE(tap->start([](const ModifierEvent&) {}));
    ASSERT_TRUE(tap->failure());
    EXPECT_EQ(tap->failure()->reason.rfind(c.reasonStart, 0), 0u) << tap->failure()->reason;
    EXPECT_EQ(tap->failure()->remedy.rfind(c.remedyStart, 0), 0u) << tap->failure()->remedy;
  }
  unsetenv("WAYLAND_DISPLAY");
  if (saved)
    setenv("DISPLAY", previous.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

// A tap started on an Xvfb display of the test's own, recording what it reports.
class XInputOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    if (server.display().empty()) GTEST_SKIP() << "Xvfb is not available";
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(tap->start([this](const ModifierEvent& e) { events.push_back(e); }))
        << server.display();
    EXPECT_EQ(tap->failure(), std::nullopt);
  }

  vq::test::XvfbServer server;
  std::vector<ModifierEvent> events;
  std::unique_ptr<EventTap> tap = makeXInputEventTap();
};

TEST_F(XInputOnXvfb, RightSuperIsKeyCode54WithTheCommandFlag) {
  ASSERT_EQ(run({"xdotool", "keydown", "Super_R"}), 0);
  waitForEvents(events, 1);
  ASSERT_EQ(run({"xdotool", "keyup", "Super_R"}), 0);
  waitForEvents(events, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].keyCode, kRightCommandKeyCode);
  EXPECT_EQ(events[0].flags & kCommandFlagMask, kCommandFlagMask);
  EXPECT_EQ(events[1].keyCode, kRightCommandKeyCode);
  EXPECT_EQ(events[1].flags & kCommandFlagMask, 0u);

  // Other keys never leave the layer; the left Super key alone reports nothing but keeps the
  // flag set. (xdotool brackets Super_R with Super_L of its own, so these go through XTest.)
  ASSERT_EQ(run({"xdotool", "key", "a", "Shift_L"}), 0);
  Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr);
  auto send = [d](KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
    XFlush(d);
  };
  send(XK_Super_L, true);
  send(XK_Super_R, true);
  send(XK_Super_R, false);
  send(XK_Super_L, false);
  XCloseDisplay(d);
  waitForEvents(events, 4);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].flags & kCommandFlagMask, kCommandFlagMask);
  EXPECT_EQ(events[3].flags & kCommandFlagMask, kCommandFlagMask)
      << "released while the left key is still down";

  tap->stop();
  ASSERT_EQ(run({"xdotool", "keydown", "Super_R", "keyup", "Super_R"}), 0);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(events.size(), 4u);
}

// An open menu or popup of any application grabs the keyboard; the key is still heard then.
TEST_F(XInputOnXvfb, HearsRightSuperWhileAnotherClientGrabsTheKeyboard) {
  // The grabbing client: a window of its own, mapped, holding an active keyboard grab.
  Display* grabber = XOpenDisplay(server.display().c_str());
  ASSERT_NE(grabber, nullptr);
  const Window window =
      XCreateSimpleWindow(grabber, DefaultRootWindow(grabber), 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(grabber, window);
  XSync(grabber, False);
  ASSERT_EQ(XGrabKeyboard(grabber, window, False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);
  XSync(grabber, False);

  Display* keys = XOpenDisplay(server.display().c_str());
  ASSERT_NE(keys, nullptr);
  XTestFakeKeyEvent(keys, XKeysymToKeycode(keys, XK_Super_R), True, CurrentTime);
  XTestFakeKeyEvent(keys, XKeysymToKeycode(keys, XK_Super_R), False, CurrentTime);
  XFlush(keys);
  waitForEvents(events, 2);
  XCloseDisplay(keys);
  XUngrabKeyboard(grabber, CurrentTime);
  XCloseDisplay(grabber);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].flags & kCommandFlagMask, kCommandFlagMask);
  EXPECT_EQ(events[1].flags & kCommandFlagMask, 0u);
  tap->stop();
}

}  // namespace
}  // namespace vqapp
