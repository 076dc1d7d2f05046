#pragma once

// Reading one X selection for a snapshot: its types and their data, on a connection of the
// reader's own, within time limits and size bounds.

#include <X11/Xlib.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Vocalquill/Platform/Linux/x11_selection_protocol.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp::x11 {

// A snapshot reads at most this many types, and keeps at most this many bytes (a type whose data
// is the same as an earlier type's is held once and costs nothing). What does not fit is left
// out.
constexpr std::size_t kSnapshotMaxTypes = 64;
constexpr std::size_t kSnapshotMaxBytes = 32u << 20;

// Whether a type is served again from the UTF-8 text of a snapshot that kept one (UTF8_STRING,
// text/plain;charset=utf-8, text/plain; STRING, COMPOUND_TEXT converted).
bool servedFromText(std::string_view type);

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
  // Waits for the owner's next event that `match` accepts, until the answer's deadline.
  bool awaitAnswer(const std::function<bool(const XEvent&)>& match, XEvent& event);
  // Asks the owner for `target` and takes the answer, incremental or whole, in time.
  Answer convert(Atom selection, Atom target, std::size_t limit, PropertyValue& value);

  // The owner sends the data in pieces, each set on the property after the previous one was
  // deleted; an empty piece ends it. `announced`: the size the owner said it would send.
  Answer takeIncrementally(std::size_t limit, std::size_t announced, PropertyValue& whole);

  Selection selection_;
  ReadLimits limits_;
  Steady::time_point deadline_;
  ::Display* d_ = nullptr;
  const Atoms* atoms_ = nullptr;
  Window window_ = None;
};

}  // namespace vqapp::x11
