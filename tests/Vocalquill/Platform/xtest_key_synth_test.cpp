// gtest first: Xlib defines macros (None, Bool) that collide with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Vocalquill/Platform/key_synth.hpp"
#include "tests/support/xvfb_server.hpp"

namespace {

struct KeyEvent {
  bool press;
  KeyCode code;
  bool operator==(const KeyEvent&) const = default;
};

}  // namespace

// The keystroke goes out as Control+V alone: a modifier the user holds (here Shift and the
// right Super key that started the dictation) is released around it and pressed again after.
TEST(XTestKeySynth, PostsControlVWithHeldModifiersReleasedAround) {
  vq::test::XvfbServer xvfb;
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
