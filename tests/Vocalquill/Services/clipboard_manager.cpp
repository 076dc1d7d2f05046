// A clipboard manager for the clipboard tests, as desktops run one: it keeps what an application
// held on the clipboard after the application quits, by the freedesktop convention that Qt and
// GTK applications follow. It reports through files in the folder given by --out; it starts as
// selection_peer does (tests/support/selection_peers.hpp), its part first.
//
//   clipboard_manager keep --out DIR
//   clipboard_manager keep-multiple --out DIR
//   clipboard_manager silent --out DIR
//
// Holds the selection CLIPBOARD_MANAGER, and writes its window's id to "ready" once it does. When
// a client asks for that selection as SAVE_TARGETS, it reads the types to save from the property
// the client named (every type the clipboard lists when the client named none), reads
// CLIPBOARD's list of types and each of those types from its owner (a large one in pieces),
// answers the client (its property when something was saved, none otherwise), then takes
// CLIPBOARD and serves what it saved: its types, TIMESTAMP, and each type's bytes (a large one
// in pieces). It writes "saved" with the saved types, one a line, before it answers, and "lost"
// when another client takes CLIPBOARD from it. The silent part takes the request and never
// answers, as a manager that hangs. The keep-multiple part asks for every type in one request
// (MULTIPLE), as the clipboard managers of several desktops do; keep asks for one at a time.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_limits.hpp"

namespace {

using Steady = std::chrono::steady_clock;
namespace limits = vq::test::limits;

constexpr std::size_t kPiece = 64u << 10;

std::string outDir;

void writeFile(const std::string& name, const std::string& text) {
  const std::string path = outDir + "/" + name;
  const std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  std::rename(temporary.c_str(), path.c_str());
}

// A transfer in pieces to a client that asked for a large type.
struct Outgoing {
  Window requestor;
  Atom property;
  Atom type;
  std::size_t item;
  std::size_t sent = 0;
};

class Manager {
 public:
  explicit Manager(bool multiple) : multiple_(multiple) {
    d_ = XOpenDisplay(nullptr);
    if (d_ == nullptr) std::exit(3);
    managerSelection_ = XInternAtom(d_, "CLIPBOARD_MANAGER", False);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    saveTargets_ = XInternAtom(d_, "SAVE_TARGETS", False);
    targets_ = XInternAtom(d_, "TARGETS", False);
    timestamp_ = XInternAtom(d_, "TIMESTAMP", False);
    incr_ = XInternAtom(d_, "INCR", False);
    reading_ = XInternAtom(d_, "MANAGER_READING", False);
    timeProperty_ = XInternAtom(d_, "MANAGER_TIME", False);
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d_, window_, PropertyChangeMask);
  }

  bool takeManagerSelection() {
    XSetSelectionOwner(d_, managerSelection_, window_, serverTime());
    return XGetSelectionOwner(d_, managerSelection_) == window_;
  }
  Window window() const { return window_; }

  void run(bool silent) {
    while (true) {
      XEvent event;
      XNextEvent(d_, &event);
      handle(event, silent);
    }
  }

 private:
  void handle(const XEvent& event, bool silent) {
    if (event.type == SelectionRequest) {
      const auto& request = event.xselectionrequest;
      if (request.selection == managerSelection_ && request.target == saveTargets_) {
        if (!silent) save(request);
      } else if (request.selection == clipboard_) {
        serve(request);
      } else {
        answer(request, None);
      }
    } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
      saved_.clear();
      writeFile("lost", "lost");
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      continueOutgoing(event.xproperty);
    }
  }

  // ---- Saving the clipboard of a client that quits --------------------------------------------

  void save(const XSelectionRequestEvent& request) {
    std::vector<Atom> wanted;
    if (request.property != None) {
      if (auto list = takeProperty(request.requestor, request.property, false)) {
        wanted = atomsOf(list->second);
      }
    }
    std::vector<Atom> offered;
    if (auto list = read(targets_, request.time)) offered = atomsOf(list->second);
    if (wanted.empty()) wanted = offered;
    std::erase_if(wanted, [&](Atom type) {
      return type == targets_ || type == timestamp_ ||
             std::find(offered.begin(), offered.end(), type) == offered.end();
    });
    std::vector<std::optional<std::pair<Atom, std::string>>> values;
    if (multiple_) {
      values = readMany(wanted, request.time);
    } else {
      for (Atom type : wanted) values.push_back(read(type, request.time));
    }
    std::vector<std::pair<Atom, std::string>> saved;
    std::string names;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const Atom type = wanted[i];
      if (auto& data = values[i]) {
        saved.emplace_back(data->first, std::move(data->second));
        char* name = XGetAtomName(d_, type);
        names += std::string(name != nullptr ? name : "?") + "\n";
        if (name != nullptr) XFree(name);
      }
    }
    writeFile("saved", names);
    answer(request, saved.empty() ? None : request.property);
    if (saved.empty()) return;
    saved_ = std::move(saved);
    XSetSelectionOwner(d_, clipboard_, window_, serverTime());
    XFlush(d_);
  }

  // CLIPBOARD as `target`, from its owner: the type it came as and its bytes.
  std::optional<std::pair<Atom, std::string>> read(Atom target, Time time) {
    XDeleteProperty(d_, window_, reading_);
    if (!convertClipboard(target, reading_, time)) return std::nullopt;
    return receive(reading_);
  }

  // CLIPBOARD as each of `targets` in one request (MULTIPLE), each on a property of its own.
  std::vector<std::optional<std::pair<Atom, std::string>>> readMany(
      const std::vector<Atom>& targets, Time time) {
    std::vector<std::optional<std::pair<Atom, std::string>>> values(targets.size());
    std::vector<long> pairs;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const std::string name = "MANAGER_ITEM_" + std::to_string(i);
      pairs.push_back(static_cast<long>(targets[i]));
      pairs.push_back(static_cast<long>(XInternAtom(d_, name.c_str(), False)));
    }
    XChangeProperty(d_, window_, reading_, XInternAtom(d_, "ATOM_PAIR", False), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()),
                    static_cast<int>(pairs.size()));
    if (!convertClipboard(XInternAtom(d_, "MULTIPLE", False), reading_, time)) return values;
    const auto answered = takeProperty(window_, reading_, true);
    if (!answered) return values;
    const auto list = atomsOf(answered->second);
    for (std::size_t i = 0; i < targets.size() && 2 * i + 1 < list.size(); ++i) {
      if (list[2 * i + 1] != None) values[i] = receive(list[2 * i + 1]);
    }
    return values;
  }

  bool convertClipboard(Atom target, Atom property, Time time) {
    XConvertSelection(d_, clipboard_, target, property, window_, time);
    XFlush(d_);
    XEvent event;
    return await(event,
                 [&](const XEvent& e) {
                   return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                          e.xselection.selection == clipboard_;
                 }) &&
           event.xselection.property != None;
  }

  // The value the owner put on `property`: its type and bytes, taken in pieces when it says INCR.
  std::optional<std::pair<Atom, std::string>> receive(Atom property) {
    auto value = takeProperty(window_, property, true);
    if (!value || value->first != incr_) return value;
    // In pieces: each new value of the property is the next, an empty one the end.
    std::string bytes;
    Atom type = None;
    XEvent event;
    while (true) {
      if (!await(event, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ &&
                   e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
          })) {
        return std::nullopt;
      }
      auto piece = takeProperty(window_, property, true);
      if (!piece) return std::nullopt;
      if (piece->second.empty()) break;
      type = piece->first;
      bytes += piece->second;
    }
    return std::make_pair(type, std::move(bytes));
  }

  // ---- Serving what it saved ---------------------------------------------------------------

  void serve(const XSelectionRequestEvent& request) {
    const Atom property = request.property == None ? request.target : request.property;
    if (saved_.empty()) {
      answer(request, None);
    } else if (request.target == targets_) {
      std::vector<long> list = {static_cast<long>(targets_), static_cast<long>(timestamp_)};
      for (const auto& [type, bytes] : saved_) list.push_back(static_cast<long>(type));
      XChangeProperty(d_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()),
                      static_cast<int>(list.size()));
      answer(request, property);
    } else {
      const auto item = std::find_if(saved_.begin(), saved_.end(), [&](const auto& kept) {
        return kept.first == request.target;
      });
      if (item == saved_.end()) {
        answer(request, None);
        return;
      }
      const std::string& bytes = item->second;
      if (bytes.size() <= kPiece) {
        XChangeProperty(d_, request.requestor, property, item->first, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
      } else {
        XSelectInput(d_, request.requestor, PropertyChangeMask);
        const long size = static_cast<long>(bytes.size());
        XChangeProperty(d_, request.requestor, property, incr_, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        outgoing_.push_back(Outgoing{request.requestor, property, item->first,
                                     static_cast<std::size_t>(item - saved_.begin())});
      }
      answer(request, property);
    }
  }

  void continueOutgoing(const XPropertyEvent& event) {
    for (auto it = outgoing_.begin(); it != outgoing_.end(); ++it) {
      if (it->requestor != event.window || it->property != event.atom) continue;
      const std::string& bytes = saved_.at(it->item).second;
      const std::size_t size = std::min(kPiece, bytes.size() - it->sent);
      XChangeProperty(d_, it->requestor, it->property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data() + it->sent),
                      static_cast<int>(size));
      it->sent += size;
      if (size == 0) outgoing_.erase(it);
      XFlush(d_);
      return;
    }
  }

  // ---- The protocol's plumbing -------------------------------------------------------------

  void answer(const XSelectionRequestEvent& request, Atom property) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = property;
    reply.time = request.time;
    XSendEvent(d_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(d_);
  }

  // Waits for an event `match` accepts; the others are handled meanwhile (the owner being read
  // may ask for nothing, but a reader of what was saved before may).
  template <class Match>
  bool await(XEvent& event, Match match) {
    const auto deadline = Steady::now() + limits::kReaction;
    while (true) {
      while (XPending(d_) > 0) {
        XNextEvent(d_, &event);
        if (match(event)) return true;
        if (event.type == SelectionRequest && event.xselectionrequest.selection != clipboard_) {
          answer(event.xselectionrequest, None);
        } else {
          handle(event, true);
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  Time serverTime() {
    XChangeProperty(d_, window_, timeProperty_, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(d_);
    XEvent event;
    await(event, [&](const XEvent& e) {
      return e.type == PropertyNotify && e.xproperty.window == window_ &&
             e.xproperty.atom == timeProperty_;
    });
    return event.xproperty.time;
  }

  // A property's type and bytes (format-32 items as 32-bit values), deleted when `remove`.
  std::optional<std::pair<Atom, std::string>> takeProperty(Window window, Atom property,
                                                           bool remove) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, window, property, 0, 64L << 20, remove ? True : False,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success ||
        type == None) {
      return std::nullopt;
    }
    std::string bytes;
    if (format == 32) {
      const auto* items = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        const auto item = static_cast<std::uint32_t>(items[i]);
        bytes.append(reinterpret_cast<const char*>(&item), sizeof item);
      }
    } else {
      bytes.assign(reinterpret_cast<const char*>(data), count * (format / 8));
    }
    XFree(data);
    return std::make_pair(type, std::move(bytes));
  }

  static std::vector<Atom> atomsOf(const std::string& bytes) {
    std::vector<Atom> atoms;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      std::uint32_t item = 0;
      std::memcpy(&item, bytes.data() + at, 4);
      atoms.push_back(item);
    }
    return atoms;
  }

  bool multiple_;
  Display* d_ = nullptr;
  Window window_ = None;
  Atom managerSelection_, clipboard_, saveTargets_, targets_, timestamp_, incr_, reading_,
      timeProperty_;
  std::vector<std::pair<Atom, std::string>> saved_;
  std::vector<Outgoing> outgoing_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string part = argv[1];
  const bool silent = part == "silent";
  if (!silent && part != "keep" && part != "keep-multiple") return 2;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0) outDir = argv[i + 1];
  }
  if (outDir.empty()) return 2;
  Manager manager(part == "keep-multiple");
  if (!manager.takeManagerSelection()) return 4;
  writeFile("ready", std::to_string(manager.window()));
  manager.run(silent);
}
