#include "Vocalquill/Platform/Linux/x11_selection_reader.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Vocalquill/Platform/Linux/x11_errors.hpp"

namespace vqapp::x11 {
namespace {

// The order in which types are read: the text first, which is what the user most often pastes
// again, then everything else in the owner's order.
int readingRank(std::string_view type) {
  static constexpr std::string_view kText[] = {"UTF8_STRING", "text/plain;charset=utf-8",
                                               "text/plain", "STRING", "COMPOUND_TEXT"};
  for (std::size_t i = 0; i < std::size(kText); ++i) {
    if (type == kText[i]) return static_cast<int>(i);
  }
  return type.starts_with("text/") ? static_cast<int>(std::size(kText)) : 100;
}

}  // namespace

ClipboardSnapshot SelectionReader::read() {
  ClipboardSnapshot snapshot;
  if (!hasXDisplay()) return snapshot;
  ignoreX11ProtocolErrors();
  d_ = XOpenDisplay(nullptr);
  if (d_ == nullptr) {
    // Whatever the selection holds could not be read.
    snapshot.complete = false;
    snapshot.shortfall = ClipboardSnapshot::Shortfall::notServed;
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

std::vector<std::string> SelectionReader::namesOf(std::vector<Atom> atoms) {
  std::vector<std::string> names;
  if (atoms.empty()) return names;
  std::vector<char*> raw(atoms.size(), nullptr);
  if (XGetAtomNames(d_, atoms.data(), static_cast<int>(atoms.size()), raw.data()) == 0) {
    for (char* name : raw) {
      if (name != nullptr) XFree(name);
    }
    return names;
  }
  for (char* name : raw) {
    names.emplace_back(name != nullptr ? name : "");
    if (name != nullptr) XFree(name);
  }
  return names;
}

void SelectionReader::readOwned(Atom selection, ClipboardSnapshot& snapshot) {
  using Shortfall = ClipboardSnapshot::Shortfall;
  auto fallShort = [&](Shortfall why) {
    snapshot.complete = false;
    if (snapshot.shortfall == Shortfall::none) snapshot.shortfall = why;
  };
  // A list a little longer than what is kept still shows what was left out.
  PropertyValue listed;
  if (convert(selection, atoms_->targets, 4096 * 4, listed) != Answer::delivered ||
      listed.format != 32) {
    // An owner that does not list its types (in time) holds nothing this reader could keep
    // whole.
    fallShort(Shortfall::notServed);
    return;
  }
  std::vector<Atom> offered;
  for (Atom type : atomsIn(listed.bytes)) {
    if (type == None || atoms_->isMeta(type)) continue;
    if (std::find(offered.begin(), offered.end(), type) != offered.end()) continue;
    offered.push_back(type);
  }
  // Beyond what is read, only a few more are named, to tell what was left out: names are the
  // owner's, each up to 64 KiB.
  bool unnamed = false;
  if (offered.size() > 2 * kSnapshotMaxTypes) {
    offered.resize(2 * kSnapshotMaxTypes);
    unnamed = true;
  }
  const std::vector<std::string> names = namesOf(offered);
  if (names.size() != offered.size()) {
    fallShort(Shortfall::notServed);
    return;
  }
  std::vector<std::size_t> reading(offered.size());
  for (std::size_t i = 0; i < reading.size(); ++i) reading[i] = i;
  std::stable_sort(reading.begin(), reading.end(), [&](std::size_t a, std::size_t b) {
    return readingRank(names[a]) < readingRank(names[b]);
  });
  if (reading.size() > kSnapshotMaxTypes || unnamed) {
    fallShort(Shortfall::tooManyTypes);
    for (std::size_t i = kSnapshotMaxTypes; i < reading.size(); ++i) {
      snapshot.missingTypes.push_back(names[reading[i]]);
    }
    reading.resize(kSnapshotMaxTypes);
  }

  std::map<std::size_t, std::string> read;  // by the owner's order
  std::size_t distinct = 0, held = 0;
  for (std::size_t at = 0; at < reading.size(); ++at) {
    const std::size_t i = reading[at];
    PropertyValue value;
    const std::size_t limit = std::min(kSnapshotMaxBytes, kSnapshotMaxHeld - held);
    const Answer answer = convert(selection, offered[i], limit, value);
    if (answer == Answer::timedOut) {
      // An owner that did not answer in time is asked nothing more: each further type would
      // cost as much again. The types not read yet are left out with this one.
      fallShort(Shortfall::notServed);
      for (std::size_t rest = at; rest < reading.size(); ++rest) {
        snapshot.missingTypes.push_back(names[reading[rest]]);
      }
      break;
    }
    if (answer == Answer::tooLarge) {
      // The owner may go on sending pieces of it: later answers go to a window of their own.
      XDestroyWindow(d_, window_);
      window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
      XSelectInput(d_, window_, PropertyChangeMask);
      fallShort(Shortfall::tooLarge);
      snapshot.missingTypes.push_back(names[i]);
      continue;
    }
    // A type offered without data, or whose data is not a byte string, is left out.
    if (answer != Answer::delivered || value.format != 8) continue;
    const bool copy = std::any_of(read.begin(), read.end(), [&](const auto& earlier) {
      return earlier.second == value.bytes;
    });
    if (!copy && distinct + value.bytes.size() > kSnapshotMaxBytes) {
      fallShort(Shortfall::tooLarge);
      snapshot.missingTypes.push_back(names[i]);
      continue;
    }
    if (!copy) distinct += value.bytes.size();
    held += value.bytes.size();
    read.emplace(i, std::move(value.bytes));
  }
  for (auto& [i, bytes] : read) snapshot.dataByType.emplace_back(names[i], std::move(bytes));
}

Steady::time_point SelectionReader::answerDeadline() const {
  return std::min(deadline_, Steady::now() + limits_.answer);
}

SelectionReader::Answer SelectionReader::convert(Atom selection, Atom target, std::size_t limit,
                                                 PropertyValue& value) {
  if (Steady::now() >= deadline_) return Answer::timedOut;
  XConvertSelection(d_, selection, target, atoms_->property, window_, CurrentTime);
  XFlush(d_);
  XEvent event;
  const bool answered = awaitEvent(
      d_, answerDeadline(),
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
  // The announced size says at once when the data cannot fit.
  if (value.bytes.size() >= 4) {
    std::uint32_t announced = 0;
    std::copy_n(value.bytes.data(), 4, reinterpret_cast<char*>(&announced));
    if (announced > limit) {
      return Answer::tooLarge;
    }
  }
  return takeIncrementally(limit, value);
}

SelectionReader::Answer SelectionReader::takeIncrementally(std::size_t limit,
                                                           PropertyValue& whole) {
  whole = PropertyValue{};
  whole.present = true;
  while (true) {
    XEvent event;
    const bool arrived = awaitEvent(
        d_, answerDeadline(),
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
