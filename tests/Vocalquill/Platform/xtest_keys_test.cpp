// gtest first: Xlib defines macros (None, Bool) that collide with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "Vocalquill/Platform/Linux/xtest_keys.hpp"
#include "Vocalquill/Platform/key_synth.hpp"
#include "tests/support/test_limits.hpp"
#include "tests/support/xvfb_server.hpp"

namespace {

struct KeyEvent {
  bool press;
  KeyCode code;
  bool operator==(const KeyEvent&) const = default;
};

// The raw key events of the display, as they arrive, until `count` came or the limit passed.
std::vector<KeyEvent> rawKeyEvents(Display* x, int opcode, std::size_t count) {
  using Clock = std::chrono::steady_clock;
  const auto giveUp = Clock::now() + vq::test::limits::kReaction;
  std::vector<KeyEvent> seen;
  while (seen.size() < count) {
    while (XPending(x) && seen.size() < count) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.xcookie.type == GenericEvent && e.xcookie.extension == opcode &&
          XGetEventData(x, &e.xcookie)) {
        auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
        seen.push_back({e.xcookie.evtype == XI_RawKeyPress, static_cast<KeyCode>(raw->detail)});
        XFreeEventData(x, &e.xcookie);
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
    if (seen.size() == count || left.count() <= 0) break;
    pollfd fd{ConnectionNumber(x), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
  return seen;
}

}  // namespace

// The keystroke goes out as Control+V alone: a modifier the user holds (here Shift and the
// right Super key that started the dictation) is released around it and pressed again after.
TEST(XTestKeys, PostsControlVWithHeldModifiersReleasedAround) {
  vq::test::XvfbServer xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  Display* x = XOpenDisplay(xvfb.display().c_str());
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
  ASSERT_EQ(rawKeyEvents(x, opcode, 2), (std::vector<KeyEvent>{{true, shift}, {true, super}}));

  // On a connection of its own, as the clipboard layer posts its paste keys.
  Display* poster = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(poster, nullptr);
  ASSERT_TRUE(vqapp::hasXTest(poster));
  vqapp::postXTestKeystroke(poster, {vqapp::kKeyCodeV, vqapp::kCommandFlag});
  XFlush(poster);

  const std::vector<KeyEvent> seen = rawKeyEvents(x, opcode, 8);
  ASSERT_EQ(seen.size(), 8u);
  // Modifiers are released in one order and pressed again in the same order.
  const std::vector<KeyEvent> releasedFirst(seen.begin(), seen.begin() + 2);
  EXPECT_TRUE((releasedFirst == std::vector<KeyEvent>{{false, shift}, {false, super}}) ||
              (releasedFirst == std::vector<KeyEvent>{{false, super}, {false, shift}}));
  EXPECT_EQ(std::vector<KeyEvent>(seen.begin() + 2, seen.begin() + 6),
            (std::vector<KeyEvent>{{true, control}, {true, v}, {false, v}, {false, control}}));
  EXPECT_EQ(seen[6], (KeyEvent{true, seen[0].code}));
  EXPECT_EQ(seen[7], (KeyEvent{true, seen[1].code}));
  XCloseDisplay(poster);
  XCloseDisplay(x);
}
