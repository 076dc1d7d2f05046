#pragma once

// Reading one X selection for a snapshot: its types and their data, on a connection of the
// reader's own, within a deadline.

#include <X11/Xlib.h>

#include <cstddef>

#include "Vocalquill/Platform/Linux/x11_selection_protocol.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp::x11 {

// Reads one selection on a connection of its own.
class SelectionReader {
 public:
  SelectionReader(Selection selection, Duration budget)
      : selection_(selection), deadline_(Steady::now() + budget) {}

  ClipboardSnapshot read();

 private:
  // What asking the owner for one target came to.
  enum class Answer { delivered, refused, timedOut, tooLarge };

  void readOwned(Atom selection, ClipboardSnapshot& snapshot);

  // Asks the owner for `target` and takes the answer, incremental or whole, before the deadline.
  Answer convert(Atom selection, Atom target, std::size_t limit, PropertyValue& value);

  // The owner sends the data in pieces, each set on the property after the previous one was
  // deleted; an empty piece ends it.
  Answer takeIncrementally(std::size_t limit, PropertyValue& whole);

  Selection selection_;
  Steady::time_point deadline_;
  ::Display* d_ = nullptr;
  const Atoms* atoms_ = nullptr;
  Window window_ = None;
};

}  // namespace vqapp::x11
