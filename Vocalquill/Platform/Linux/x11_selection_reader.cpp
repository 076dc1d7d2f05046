#include "Vocalquill/Platform/Linux/x11_selection_reader.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Vocalquill/Platform/Linux/picture_codec.hpp"
#include "Vocalquill/Platform/Linux/x11_errors.hpp"

namespace vqapp::x11 {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The UTF-8 text types, in the order the text is read from: the first one offered is read.
bool isUtf8Text(std::string_view type) {
  return type == "UTF8_STRING" || equalsIgnoringCase(type, "text/plain;charset=utf-8") ||
         type == "text/plain";
}
int textRank(std::string_view type) {
  if (type == "UTF8_STRING") return 0;
  if (equalsIgnoringCase(type, "text/plain;charset=utf-8")) return 1;
  return 2;
}

// How long one wait for the owner lasts before the cut-off is looked at again.
constexpr auto kCutoffSlice = std::chrono::milliseconds(20);

}  // namespace

bool servedFromText(std::string_view type) {
  return isUtf8Text(type) || type == "STRING" || type == "COMPOUND_TEXT";
}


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

  // The text is read once, from its best UTF-8 type; the picture once, as PNG where offered.
  // The other text and image types are served again from them and never asked for: an owner
  // that makes each type on request (Qt: its XPM of a screen-sized picture takes seconds and
  // tens of megabytes) is asked for one of each.
  std::optional<std::size_t> text, picture;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (isUtf8Text(names[i]) && (!text || textRank(names[i]) < textRank(names[*text]))) text = i;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "image/png") picture = i;
  }
  for (std::size_t i = 0; i < names.size() && !picture; ++i) {
    if (names[i].starts_with("image/") && pictureCodecReads(names[i])) picture = i;
  }
  std::vector<bool> derived(names.size(), false);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (text && i != *text && servedFromText(names[i])) derived[i] = true;
    if (picture && i != *picture && !pictureTypeOf(names[i]).empty() &&
        pictureCodecWrites(pictureTypeOf(names[i]))) {
      derived[i] = true;
    }
  }
  // The text first, which is what the user most often pastes again, then the picture, then
  // everything else in the owner's order.
  std::vector<std::size_t> reading;
  if (text) reading.push_back(*text);
  if (picture) reading.push_back(*picture);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!derived[i] && i != text && i != picture) reading.push_back(i);
  }
  if (reading.size() > kSnapshotMaxTypes || unnamed) {
    fallShort(Shortfall::tooManyTypes);
    for (std::size_t i = kSnapshotMaxTypes; i < reading.size(); ++i) {
      snapshot.missingTypes.push_back(names[reading[i]]);
    }
    reading.resize(kSnapshotMaxTypes);
  }

  std::map<std::size_t, ClipboardData> read;  // by the owner's order
  std::size_t distinct = 0;
  bool textLost = false, pictureLost = false;
  auto lose = [&](std::size_t i) {
    snapshot.missingTypes.push_back(names[i]);
    if (i == text) textLost = true;
    if (i == picture) pictureLost = true;
  };
  for (std::size_t at = 0; at < reading.size(); ++at) {
    const std::size_t i = reading[at];
    PropertyValue value;
    const Answer answer = convert(selection, offered[i], kSnapshotMaxBytes - distinct, value);
    if (answer == Answer::timedOut) {
      // An owner that did not answer in time is asked nothing more: each further type would
      // cost as much again. The types not read yet are left out with this one.
      fallShort(Shortfall::notServed);
      for (std::size_t rest = at; rest < reading.size(); ++rest) lose(reading[rest]);
      break;
    }
    if (answer == Answer::tooLarge) {
      // The owner may go on sending pieces of it: later answers go to a window of their own.
      XDestroyWindow(d_, window_);
      window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
      XSelectInput(d_, window_, PropertyChangeMask);
      fallShort(Shortfall::tooLarge);
      lose(i);
      continue;
    }
    // A type offered without data, or whose data is not a byte string, is left out, and so are
    // the types that would have been served from it.
    if (answer != Answer::delivered || value.format != 8) {
      if (i == text) text.reset();
      if (i == picture) picture.reset();
      continue;
    }
    // The same bytes under another name are held once.
    const auto same = std::find_if(read.begin(), read.end(), [&](const auto& earlier) {
      return earlier.second == value.bytes;
    });
    if (same != read.end()) {
      read.emplace(i, same->second);
      continue;
    }
    distinct += value.bytes.size();
    read.emplace(i, ClipboardData(std::move(value.bytes)));
  }
  for (auto& [i, bytes] : read) snapshot.dataByType.emplace_back(names[i], std::move(bytes));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!derived[i]) continue;
    const bool fromText = servedFromText(names[i]) && text;
    if (fromText ? textLost : pictureLost) {
      snapshot.missingTypes.push_back(names[i]);
    } else if (fromText ? read.contains(*text) : picture && read.contains(*picture)) {
      snapshot.derivedTypes.push_back(names[i]);
    }
  }
}

Steady::time_point SelectionReader::answerDeadline() const {
  auto deadline = std::min(deadline_, Steady::now() + limits_.answer);
  if (limits_.cutoff) deadline = std::min(deadline, limits_.cutoff->at());
  return deadline;
}

bool SelectionReader::awaitAnswer(const std::function<bool(const XEvent&)>& match, XEvent& event) {
  while (true) {
    const auto deadline = answerDeadline();
    if (Steady::now() >= deadline) return false;
    // The cut-off may be brought forward meanwhile: it is looked at again now and then.
    const auto until = limits_.cutoff ? std::min(deadline, Steady::now() + kCutoffSlice) : deadline;
    if (awaitEvent(d_, until, match, event)) return true;
  }
}

SelectionReader::Answer SelectionReader::convert(Atom selection, Atom target, std::size_t limit,
                                                 PropertyValue& value) {
  if (Steady::now() >= answerDeadline()) return Answer::timedOut;
  XConvertSelection(d_, selection, target, atoms_->property, window_, CurrentTime);
  XFlush(d_);
  XEvent event;
  const bool answered = awaitAnswer(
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
  // The announced size says at once when the data cannot fit, and how much room to make.
  std::size_t announced = 0;
  if (value.bytes.size() >= 4) {
    std::uint32_t size = 0;
    std::copy_n(value.bytes.data(), 4, reinterpret_cast<char*>(&size));
    if (size > limit) return Answer::tooLarge;
    announced = size;
  }
  return takeIncrementally(limit, announced, value);
}

SelectionReader::Answer SelectionReader::takeIncrementally(std::size_t limit,
                                                           std::size_t announced,
                                                           PropertyValue& whole) {
  whole = PropertyValue{};
  whole.present = true;
  // The pieces go straight into room made once for the size the owner announced (at most the
  // limit), not into a buffer that grows and is copied again at each doubling.
  whole.bytes.reserve(announced);
  while (true) {
    XEvent event;
    const bool arrived = awaitAnswer(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window_ &&
                 e.xproperty.atom == atoms_->property && e.xproperty.state == PropertyNewValue;
        },
        event);
    if (!arrived) return Answer::timedOut;
    bool tooLarge = false;
    const std::size_t before = whole.bytes.size();
    PropertyValue piece;
    takePropertyInto(d_, window_, atoms_->property, limit - before, &tooLarge, piece,
                     whole.bytes);
    if (tooLarge) return Answer::tooLarge;
    if (!piece.present) return Answer::refused;
    whole.type = piece.type;
    whole.format = piece.format;
    if (whole.bytes.size() == before) {
      // An owner that announced more than it sent does not leave its promise held unused.
      if (whole.bytes.capacity() - whole.bytes.size() > whole.bytes.size() / 8 + 4096) {
        whole.bytes.shrink_to_fit();
      }
      return Answer::delivered;
    }
  }
}

}  // namespace vqapp::x11
