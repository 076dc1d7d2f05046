#pragma once

// Reading one X selection for a snapshot: its types and their data, on a connection of the
// reader's own, within time limits and size bounds.

#include <X11/Xlib.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Vocalquill/Platform/Linux/x11_selection_protocol.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp::x11 {

// A snapshot keeps at most this many types, and this many bytes of distinct data (a type whose
// data is the same as an earlier type's costs nothing: owners offer one text under several
// names). What does not fit is left out.
constexpr std::size_t kSnapshotMaxTypes = 64;
constexpr std::size_t kSnapshotMaxBytes = 32u << 20;
// Copies of the same data still take memory: all the data together stays under this.
constexpr std::size_t kSnapshotMaxHeld = 4 * kSnapshotMaxBytes;

// Reads one selection on a connection of its own.
class SelectionReader {
 public:
  SelectionReader(Selection selection, ReadLimits limits)
      : selection_(selection), limits_(limits), deadline_(Steady::now() + limits.whole) {}

  ClipboardSnapshot read();

 private:
  // What asking the owner for one target came to.
  enum class Answer { delivered, refused, timedOut, tooLarge };

  void readOwned(Atom selection, ClipboardSnapshot& snapshot);
  // The names of `atoms`, in order; empty when the server would not say.
  std::vector<std::string> namesOf(std::vector<Atom> atoms);

  // The deadline for the owner's next answer.
  Steady::time_point answerDeadline() const;
  // Asks the owner for `target` and takes the answer, incremental or whole, in time.
  Answer convert(Atom selection, Atom target, std::size_t limit, PropertyValue& value);

  // The owner sends the data in pieces, each set on the property after the previous one was
  // deleted; an empty piece ends it.
  Answer takeIncrementally(std::size_t limit, PropertyValue& whole);

  Selection selection_;
  ReadLimits limits_;
  Steady::time_point deadline_;
  ::Display* d_ = nullptr;
  const Atoms* atoms_ = nullptr;
  Window window_ = None;
};

}  // namespace vqapp::x11
