#include "Vocalquill/Platform/Linux/x11_selection_reader.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Vocalquill/Platform/Linux/x11_errors.hpp"

namespace vqapp::x11 {
namespace {

// A snapshot keeps at most this many types and bytes; what does not fit is left out.
constexpr std::size_t kSnapshotMaxTypes = 64;
constexpr std::size_t kSnapshotMaxBytes = 32u << 20;

}  // namespace

ClipboardSnapshot SelectionReader::read() {
  ClipboardSnapshot snapshot;
  if (!hasXDisplay()) return snapshot;
  ignoreX11ProtocolErrors();
  d_ = XOpenDisplay(nullptr);
  if (d_ == nullptr) {
    // Whatever the selection holds could not be read.
    snapshot.complete = false;
    return snapshot;
  }
  Atoms atoms(d_);
  atoms_ = &atoms;
  window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d_, window_, PropertyChangeMask);
  const Atom selection = atoms.of(selection_);
  if (XGetSelectionOwner(d_, selection) != None) {
    snapshot.owned = true;
    readOwned(selection, snapshot);
  }
  XDestroyWindow(d_, window_);
  XCloseDisplay(d_);
  return snapshot;
}

void SelectionReader::readOwned(Atom selection, ClipboardSnapshot& snapshot) {
  PropertyValue listed;
  if (convert(selection, atoms_->targets, kSnapshotMaxTypes * 4 * 4, listed) != Answer::delivered ||
      listed.format != 32) {
    // An owner that does not list its types (in time) holds nothing this reader could keep
    // whole.
    snapshot.complete = false;
    return;
  }
  std::vector<Atom> types;
  for (Atom type : atomsIn(listed.bytes)) {
    if (type == None || atoms_->isMeta(type)) continue;
    if (std::find(types.begin(), types.end(), type) != types.end()) continue;
    types.push_back(type);
  }
  if (types.size() > kSnapshotMaxTypes) {
    types.resize(kSnapshotMaxTypes);
    snapshot.complete = false;
  }
  std::size_t total = 0;
  for (Atom type : types) {
    PropertyValue value;
    const Answer answer = convert(selection, type, kSnapshotMaxBytes - total, value);
    if (answer == Answer::timedOut) {
      // The budget is spent: the types not read yet are left out with this one.
      snapshot.complete = false;
      break;
    }
    if (answer == Answer::tooLarge) snapshot.complete = false;
    // A type offered without data, or whose data is not a byte string, is left out.
    if (answer != Answer::delivered || value.format != 8) continue;
    char* name = XGetAtomName(d_, type);
    if (name == nullptr) continue;
    total += value.bytes.size();
    snapshot.dataByType.emplace_back(name, std::move(value.bytes));
    XFree(name);
  }
}

SelectionReader::Answer SelectionReader::convert(Atom selection, Atom target, std::size_t limit,
                                                 PropertyValue& value) {
  if (Steady::now() >= deadline_) return Answer::timedOut;
  XConvertSelection(d_, selection, target, atoms_->property, window_, CurrentTime);
  XFlush(d_);
  XEvent event;
  const bool answered = awaitEvent(
      d_, deadline_,
      [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == window_ &&
               e.xselection.selection == selection && e.xselection.target == target;
      },
      event);
  if (!answered) return Answer::timedOut;
  if (event.xselection.property == None) return Answer::refused;
  bool tooLarge = false;
  value = takeProperty(d_, window_, atoms_->property, limit, &tooLarge);
  if (tooLarge) return Answer::tooLarge;
  if (!value.present) return Answer::refused;
  if (value.type != atoms_->incr) return Answer::delivered;
  return takeIncrementally(limit, value);
}

SelectionReader::Answer SelectionReader::takeIncrementally(std::size_t limit,
                                                           PropertyValue& whole) {
  whole = PropertyValue{};
  whole.present = true;
  while (true) {
    XEvent event;
    const bool arrived = awaitEvent(
        d_, deadline_,
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window_ &&
                 e.xproperty.atom == atoms_->property && e.xproperty.state == PropertyNewValue;
        },
        event);
    if (!arrived) return Answer::timedOut;
    bool tooLarge = false;
    PropertyValue piece =
        takeProperty(d_, window_, atoms_->property, limit - whole.bytes.size(), &tooLarge);
    if (tooLarge) return Answer::tooLarge;
    if (!piece.present) return Answer::refused;
    whole.type = piece.type;
    whole.format = piece.format;
    if (piece.bytes.empty()) return Answer::delivered;
    whole.bytes += piece.bytes;
  }
}

}  // namespace vqapp::x11
