// gtest first: Xlib defines macros (None, Bool) that collide with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Vocalquill/Platform/key_synth.hpp"

extern char** environ;

namespace {

// An Xvfb server on a free display number, for the life of the object.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",    "-displayfd", fd.c_str(),   "-nolisten", "tcp",
                          "-screen", "0",          "640x480x24", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // Xvfb writes the display number and a line feed once it accepts connections.
    std::string number;
    char c = 0;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct KeyEvent {
  bool press;
  KeyCode code;
  bool operator==(const KeyEvent&) const = default;
};

}  // namespace

// The keystroke goes out as Control+V alone: a modifier the user holds (here Shift and the
// right Super key that started the dictation) is released around it and pressed again after.
TEST(XTestKeySynth, PostsControlVWithHeldModifiersReleasedAround) {
  Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr) << "display " << xvfb.display();
  int opcode = 0, event = 0, error = 0;
  ASSERT_TRUE(XQueryExtension(x, "XInputExtension", &opcode, &event, &error));
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(x, DefaultRootWindow(x), &mask, 1);

  KeyCode shift = XKeysymToKeycode(x, XK_Shift_L);
  KeyCode super = XKeysymToKeycode(x, XK_Super_R);
  KeyCode control = XKeysymToKeycode(x, XK_Control_L);
  KeyCode v = XKeysymToKeycode(x, XK_v);
  XTestFakeKeyEvent(x, shift, True, CurrentTime);
  XTestFakeKeyEvent(x, super, True, CurrentTime);
  XSync(x, False);
  while (XPending(x)) {
    XEvent e;
    XNextEvent(x, &e);
  }

  vqapp::XTestKeySynth synth;
  synth.post({vqapp::kKeyCodeV, vqapp::kCommandFlag});

  std::vector<KeyEvent> seen;
  for (int i = 0; i < 200 && seen.size() < 8; ++i) {
    XSync(x, False);
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.xcookie.type == GenericEvent && e.xcookie.extension == opcode &&
          XGetEventData(x, &e.xcookie)) {
        auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
        seen.push_back({e.xcookie.evtype == XI_RawKeyPress, static_cast<KeyCode>(raw->detail)});
        XFreeEventData(x, &e.xcookie);
      }
    }
    if (seen.size() < 8) usleep(5000);
  }
  // Modifiers are released in one order and pressed again in the same order.
  std::vector<KeyEvent> releasedFirst(seen.begin(),
                                      seen.begin() + std::min<std::size_t>(2, seen.size()));
  EXPECT_TRUE((releasedFirst == std::vector<KeyEvent>{{false, shift}, {false, super}}) ||
              (releasedFirst == std::vector<KeyEvent>{{false, super}, {false, shift}}));
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(std::vector<KeyEvent>(seen.begin() + 2, seen.begin() + 6),
            (std::vector<KeyEvent>{{true, control}, {true, v}, {false, v}, {false, control}}));
  EXPECT_EQ(seen[6], (KeyEvent{true, seen[0].code}));
  EXPECT_EQ(seen[7], (KeyEvent{true, seen[1].code}));
  XCloseDisplay(x);
}
