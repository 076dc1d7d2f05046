#pragma once

// Posting one keystroke through XTest on a display the caller owns: shared by the key synthesis
// layer and the clipboard layer, which posts its paste keys on its own connection.

#include <X11/Xlib.h>

#include "Vocalquill/Platform/key_synth.hpp"

namespace vqapp {

// Whether the display has the XTest extension.
bool hasXTest(::Display* display);

// Posts `keystroke` with exactly its flags held: modifiers the user holds are released around it
// and pressed again after. Every event is entered in the synthetic-key ledger first. Does not
// flush. A key the keyboard has no key code for is dropped.
void postXTestKeystroke(::Display* display, Keystroke keystroke);

}  // namespace vqapp
