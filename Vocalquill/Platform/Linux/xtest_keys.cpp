/*
 * Brackets one keystroke with the modifier changes it needs, sent through XTest. The server's key
 * state is read once, and from it comes the list of modifiers to lift first and press again last.
 * A single lambda sends each event, so the ledger entry and the fake event stay paired and in the
 * same order.
 */
#include "Vocalquill/Platform/Linux/xtest_keys.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <vector>

#include "Vocalquill/Platform/Linux/synthetic_keys.hpp"

namespace vqapp {
namespace {

constexpr std::array<KeySym, 12> kModifierSyms = {
    XK_Shift_L, XK_Shift_R, XK_Control_L, XK_Control_R, XK_Alt_L,   XK_Alt_R,
    XK_Meta_L,  XK_Meta_R,  XK_Super_L,   XK_Super_R,   XK_Hyper_L, XK_ISO_Level3_Shift};

KeySym symFor(std::uint16_t keyCode) {
  switch (keyCode) {
    case kKeyCodeV:
      return XK_v;
    case kKeyCodeC:
      return XK_c;
    case kKeyCodeInsert:
      return XK_Insert;
    default:
      return NoSymbol;
  }
}

// XQueryKeymap fills one bit per key code: code 50 is bit 2 of byte 6.
bool isDown(const char keys[32], KeyCode code) { return (keys[code / 8] >> (code % 8)) & 1; }

}  // namespace

bool hasXTest(::Display* x) {
  int event = 0, error = 0, major = 0, minor = 0;
  return x != nullptr && XTestQueryExtension(x, &event, &error, &major, &minor);
}

void postXTestKeystroke(::Display* x, Keystroke keystroke) {
  KeySym sym = symFor(keystroke.keyCode);
  KeyCode key = sym == NoSymbol ? 0 : XKeysymToKeycode(x, sym);
  if (key == 0) return;

  char keys[32] = {};
  XQueryKeymap(x, keys);
  std::vector<KeyCode> held;
  for (KeySym modifier : kModifierSyms) {
    KeyCode code = XKeysymToKeycode(x, modifier);
    // Two symbols can sit on one key, so a code already listed is skipped and that key is released
    // once.
    if (code != 0 && isDown(keys, code) &&
        std::find(held.begin(), held.end(), code) == held.end()) {
      held.push_back(code);
    }
  }

  // Every event is entered in the ledger first, so this process's own event tap can tell it
  // from the user's keys.
  auto fake = [x](KeyCode code, bool press) {
    SyntheticKeys::expect(code, press);
    XTestFakeKeyEvent(x, code, press ? True : False, CurrentTime);
  };
  // With Super held, command and shift plus V gives: Super up, Control down, Shift down, V down, V
  // up, Shift up, Control up, Super down.
  for (KeyCode code : held) fake(code, false);
  std::vector<KeyCode> modifiers;
  if (keystroke.flags & kCommandFlag) modifiers.push_back(XKeysymToKeycode(x, XK_Control_L));
  if (keystroke.flags & kShiftFlag) modifiers.push_back(XKeysymToKeycode(x, XK_Shift_L));
  // A symbol on no key yields code 0, which is no key to press.
  std::erase(modifiers, KeyCode{0});
  for (KeyCode code : modifiers) fake(code, true);
  fake(key, true);
  fake(key, false);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) fake(*it, false);
  for (KeyCode code : held) fake(code, true);
}

}  // namespace vqapp
