#pragma once

// The X selection protocol as both sides of the clipboard layer speak it: the atoms they name,
// waiting for one event with a deadline, and taking a property's value off a window.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Vocalquill/Platform/clipboard.hpp"

namespace vqapp::x11 {

using Steady = std::chrono::steady_clock;

// Whether an X display is named at all.
bool hasXDisplay();

struct Atoms {
  Atom clipboard, targets, timestamp, multiple, incr, utf8, text, textPlainUtf8, textPlain,
      saveTargets, deleteTarget, insertSelection, insertProperty, property, timeProperty,
      wmProtocols, wmPing;
  explicit Atoms(::Display* d);
  Atom of(Selection selection) const {
    return selection == Selection::clipboard ? clipboard : XA_PRIMARY;
  }
  // Targets that describe the selection or act on it instead of carrying its data; TEXT is an
  // alias whose data the text types carry.
  bool isMeta(Atom target) const {
    return target == targets || target == timestamp || target == multiple || target == text ||
           target == saveTargets || target == deleteTarget || target == insertSelection ||
           target == insertProperty;
  }
};

// Waits for an event of `d` that `match` accepts, until `deadline`. Other events are dropped.
bool awaitEvent(::Display* d, Steady::time_point deadline,
                const std::function<bool(const XEvent&)>& match, XEvent& out);

// One property of `window`, deleted once read. Format-32 items come as longs from Xlib and are
// turned back into 32-bit values. Empty when it is missing, or larger than `limit` bytes (which
// sets `tooLarge`).
struct PropertyValue {
  Atom type = None;
  int format = 0;
  std::string bytes;
  bool present = false;
};

PropertyValue takeProperty(::Display* d, Window window, Atom property, std::size_t limit,
                           bool* tooLarge);
// The same, with the bytes appended to `into` (room for all of them made at once), and the rest
// of the answer in `value`. Nothing is appended when it is missing or too large.
void takePropertyInto(::Display* d, Window window, Atom property, std::size_t limit,
                      bool* tooLarge, PropertyValue& value, std::string& into);

std::vector<Atom> atomsIn(const std::string& bytes);

}  // namespace vqapp::x11
