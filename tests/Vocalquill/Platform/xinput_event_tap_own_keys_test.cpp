// gtest first: Xlib defines macros (None, Bool) that collide with its names.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Linux/synthetic_keys.hpp"
#include "Vocalquill/Platform/Linux/xtest_keys.hpp"
#include "Vocalquill/Platform/event_tap.hpp"
#include "Vocalquill/Platform/key_synth.hpp"
#include "tests/support/test_limits.hpp"
#include "tests/support/xvfb_server.hpp"

namespace vqapp {
namespace {

bool ledgerEmpty() {
  auto& ledger = SyntheticKeys::ledger();
  std::lock_guard lock(ledger.mutex);
  return ledger.entries.empty();
}

// Runs the event loop until `done` holds; false once the limit has passed.
bool pumpUntil(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + vq::test::limits::kReaction;
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// A paste while the user holds the right Super key releases and presses that key again through
// XTest; the tap must not report those as the user's release and a new press.
TEST(XInputEventTap, IgnoresThisProcessesOwnSyntheticKeysButNotOtherXTestClients) {
  vq::test::XvfbServer xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  int argc = 1;
  char name[] = "xinput_event_tap_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  std::vector<ModifierEvent> seen;
  auto tap = makeXInputEventTap();
  ASSERT_TRUE(tap->start([&](const ModifierEvent& e) { seen.push_back(e); }));

  // Another client (like xdotool) holds the key through XTest: that is the user.
  Display* user = XOpenDisplay(nullptr);
  ASSERT_NE(user, nullptr);
  const KeyCode superR = XKeysymToKeycode(user, XK_Super_R);
  XTestFakeKeyEvent(user, superR, True, CurrentTime);
  XFlush(user);
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 1; }));

  // This process's paste key, on a connection of its own as the clipboard layer posts it.
  Display* own = XOpenDisplay(nullptr);
  ASSERT_NE(own, nullptr);
  postXTestKeystroke(own, Keystroke{kKeyCodeV, kCommandFlag});
  XFlush(own);
  ASSERT_TRUE(pumpUntil(ledgerEmpty));

  XTestFakeKeyEvent(user, superR, False, CurrentTime);
  XFlush(user);
  ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 2; }));
  QCoreApplication::processEvents();

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].keyCode, kRightCommandKeyCode);
  EXPECT_EQ(seen[0].flags, kCommandFlagMask);
  EXPECT_EQ(seen[1].flags, 0u);
  tap->stop();
  XCloseDisplay(own);
  XCloseDisplay(user);
}

}  // namespace
}  // namespace vqapp
