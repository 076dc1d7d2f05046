// Another X client for the clipboard tests, in one of three parts. It reports through files in
// the folder given by --out: "ready" once it is set up, and the files named below. Every owner
// part follows the rules for selection owners: it takes the selection with a fresh server time and
// refuses requests that are older than that.
//
//   selection_peer own --out DIR [--primary] [--type NAME=TEXT]... [--big NAME=BYTES]...
//                      [--refuse NAME]... [--silent NAME]...
//     Holds the selection with those types, listed in the order given: --big serves BYTES bytes
//     (incrementally, as large data goes), --refuse lists a type and answers that it has no data
//     for it, --silent lists a type and never answers for it. Writes "lost" when another client
//     takes the selection, and ends.
//
//   selection_peer target --out DIR [--class INSTANCE,CLASS] [--delay-ms N] [--deaf]
//     A focused window. Every key press but a modifier's is appended to "keys" as "<keysym name>
//     <modifier state>"; a paste key (Ctrl+V, Ctrl+Shift+V: the clipboard; Shift+Insert: the
//     primary selection) asks for the selection's UTF8_STRING N ms later, with the key's time, and
//     appends what came to "pasted", one line per paste ("<refused>" when nothing came). --deaf:
//     no key pastes.
//
//   selection_peer stall --out DIR --count N
//     Asks for the clipboard's UTF8_STRING N times, each on a property of its own, and never takes
//     any of the data: a large type's transfers stall at their start. Writes how many answers
//     were the start of a transfer to "transfers", then "ready", and waits.
//
//   selection_peer copier --out DIR --count N [--seed S]
//     Copies "copier <i>" to the clipboard N times, 50 to 400 ms apart. Before each copy it reads
//     the clipboard and appends "before <i> <text>" to "log"; after it, "copied <i>" (or
//     "refused <i>" when the server did not make it the owner). Writes
//     "done" after the last copy and goes on holding the clipboard.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_limits.hpp"

namespace {

using Steady = std::chrono::steady_clock;
namespace limits = vq::test::limits;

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

void appendLine(const std::string& name, const std::string& line) {
  const std::string path = outDir + "/" + name;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] auto written = write(fd, text.data(), text.size());
  close(fd);
}

struct Peer {
  Display* d = nullptr;
  Window window = None;
  Atom clipboard, targets, incr, utf8, timeProperty, property;

  Peer() {
    d = XOpenDisplay(nullptr);
    if (d == nullptr) std::exit(3);
    clipboard = XInternAtom(d, "CLIPBOARD", False);
    targets = XInternAtom(d, "TARGETS", False);
    incr = XInternAtom(d, "INCR", False);
    utf8 = XInternAtom(d, "UTF8_STRING", False);
    timeProperty = XInternAtom(d, "PEER_TIME", False);
    property = XInternAtom(d, "PEER_SELECTION", False);
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0xffffff);
    XSelectInput(d, window, PropertyChangeMask | KeyPressMask | StructureNotifyMask);
  }

  // Waits for an event `match` accepts; the others go to `other`.
  template <class Match, class Other>
  bool await(XEvent& event, Steady::time_point deadline, Match match, Other other) {
    while (true) {
      while (XPending(d) > 0) {
        XNextEvent(d, &event);
        if (match(event)) return true;
        other(event);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }

  template <class Other>
  Time serverTime(Other other) {
    XChangeProperty(d, window, timeProperty, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(d);
    XEvent event;
    await(
        event, Steady::now() + limits::kReaction,
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window &&
                 e.xproperty.atom == timeProperty;
        },
        other);
    return event.xproperty.time;
  }

  // The selection's UTF8_STRING, asked for with `time`; none when refused or not answered.
  template <class Other>
  std::optional<std::string> read(Atom selection, Time time, Other other) {
    XConvertSelection(d, selection, utf8, property, window, time);
    XFlush(d);
    XEvent event;
    const bool answered = await(
        event, Steady::now() + limits::kReaction,
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == window &&
                 e.xselection.selection == selection;
        },
        other);
    if (!answered || event.xselection.property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    std::optional<std::string> text;
    if (type != None && format == 8) text = std::string(reinterpret_cast<char*>(data), count);
    if (data != nullptr) XFree(data);
    return text;
  }

  void reply(const XSelectionRequestEvent& request, Atom property) {
    XSelectionEvent notify{};
    notify.type = SelectionNotify;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.time = request.time;
    notify.property = property;
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
    XFlush(d);
  }
};

// Holds one selection with a set of types; large ones go incrementally.
struct Holder {
  Holder(Peer& peer, Atom selection) : peer(peer), selection(selection) {}
  Peer& peer;
  Atom selection;
  Time acquired = CurrentTime;
  std::vector<std::pair<Atom, std::string>> types;
  std::vector<Atom> refused;
  std::vector<Atom> silent;
  std::vector<Atom> listed;  // every type, in the order given
  struct Transfer {
    Window requestor;
    Atom property, type;
    std::string data;
    std::size_t sent = 0;
  };
  std::vector<Transfer> transfers;
  bool owned = false;

  void take() {
    acquired = peer.serverTime([this](const XEvent& e) { handle(e); });
    XSetSelectionOwner(peer.d, selection, peer.window, acquired);
    owned = XGetSelectionOwner(peer.d, selection) == peer.window;
  }

  void handle(const XEvent& event) {
    if (event.type == SelectionClear && event.xselectionclear.selection == selection) {
      owned = false;
    } else if (event.type == SelectionRequest) {
      serve(event.xselectionrequest);
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        if (it->requestor != event.xproperty.window || it->property != event.xproperty.atom)
          continue;
        const std::size_t size = std::min<std::size_t>(64 * 1024, it->data.size() - it->sent);
        XChangeProperty(peer.d, it->requestor, it->property, it->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->data.data() + it->sent),
                        static_cast<int>(size));
        it->sent += size;
        if (size == 0) transfers.erase(it);
        XFlush(peer.d);
        break;
      }
    }
  }

  void serve(const XSelectionRequestEvent& request) {
    if (!owned || request.selection != selection ||
        (request.time != CurrentTime && request.time < acquired)) {
      peer.reply(request, None);
      return;
    }
    const Atom property = request.property == None ? request.target : request.property;
    if (request.target == peer.targets) {
      std::vector<long> list = {static_cast<long>(peer.targets)};
      for (Atom type : listed) list.push_back(static_cast<long>(type));
      // Types set without a place in that order (the copier's) come after.
      for (const auto& [type, data] : types) {
        if (std::find(listed.begin(), listed.end(), type) == listed.end()) {
          list.push_back(static_cast<long>(type));
        }
      }
      XChangeProperty(peer.d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
      peer.reply(request, property);
      return;
    }
    for (Atom type : silent) {
      if (type == request.target) return;  // never answered
    }
    for (const auto& [type, data] : types) {
      if (type != request.target) continue;
      if (data.size() > 128 * 1024) {
        XSelectInput(peer.d, request.requestor, PropertyChangeMask);
        const long size = static_cast<long>(data.size());
        XChangeProperty(peer.d, request.requestor, property, peer.incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers.push_back(Transfer{request.requestor, property, type, data});
      } else {
        XChangeProperty(peer.d, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size()));
      }
      peer.reply(request, property);
      return;
    }
    peer.reply(request, None);
  }

  // Serves requests for `duration`.
  void serveFor(std::chrono::milliseconds duration) {
    XEvent event;
    peer.await(
        event, Steady::now() + duration, [](const XEvent&) { return false; },
        [this](const XEvent& e) { handle(e); });
  }
};

std::vector<std::string> valuesOf(int argc, char** argv, const char* name) {
  std::vector<std::string> values;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) values.emplace_back(argv[++i]);
  }
  return values;
}

std::optional<std::string> valueOf(int argc, char** argv, const char* name) {
  auto values = valuesOf(argc, argv, name);
  if (values.empty()) return std::nullopt;
  return values.back();
}

bool hasFlag(int argc, char** argv, const char* name) {
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

int own(int argc, char** argv) {
  Peer peer;
  Holder holder(peer, hasFlag(argc, argv, "--primary") ? XA_PRIMARY : peer.clipboard);
  for (int i = 2; i + 1 < argc; ++i) {
    const std::string option = argv[i], spec = argv[i + 1];
    const auto equals = spec.find('=');
    const Atom type = XInternAtom(peer.d, spec.substr(0, equals).c_str(), False);
    if (option == "--type") {
      holder.types.emplace_back(type, spec.substr(equals + 1));
    } else if (option == "--big") {
      const std::size_t size = std::stoul(spec.substr(equals + 1));
      std::string data(size, '\0');
      for (std::size_t at = 0; at < size; ++at) {
        data[at] = static_cast<char>((at * 7 + at / 251) & 0xff);
      }
      holder.types.emplace_back(type, data);
    } else if (option == "--refuse") {
      holder.refused.push_back(type);
    } else if (option == "--silent") {
      holder.silent.push_back(type);
    } else {
      continue;
    }
    holder.listed.push_back(type);
    ++i;
  }
  holder.take();
  if (!holder.owned) return 4;
  writeFile("ready", "ready");
  while (holder.owned) holder.serveFor(std::chrono::milliseconds(200));
  writeFile("lost", "lost");
  return 0;
}

int target(int argc, char** argv) {
  Peer peer;
  const std::string classes = valueOf(argc, argv, "--class").value_or("peer-target,Peer-target");
  const auto comma = classes.find(',');
  std::string instance = classes.substr(0, comma), className = classes.substr(comma + 1);
  XClassHint hint{instance.data(), className.data()};
  XSetClassHint(peer.d, peer.window, &hint);
  XStoreName(peer.d, peer.window, "selection peer target");
  const int delay = std::stoi(valueOf(argc, argv, "--delay-ms").value_or("0"));
  const bool deaf = hasFlag(argc, argv, "--deaf");
  XMapRaised(peer.d, peer.window);
  XEvent event;
  peer.await(
      event, Steady::now() + limits::kProgramStart,
      [&](const XEvent& e) { return e.type == MapNotify; }, [](const XEvent&) {});
  // Focus once mapped; a window manager may give it by itself, without one the window takes it.
  for (const auto giveUp = Steady::now() + limits::kProgramStart; Steady::now() < giveUp;) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(peer.d, &focus, &revert);
    if (focus == peer.window) break;
    XSetInputFocus(peer.d, peer.window, RevertToParent, CurrentTime);
    XSync(peer.d, False);
    usleep(10000);
  }
  writeFile("ready", "ready");
  while (true) {
    if (!peer.await(
            event, Steady::now() + std::chrono::seconds(1),
            [](const XEvent& e) { return e.type == KeyPress; }, [](const XEvent&) {})) {
      continue;
    }
    const KeySym sym = XLookupKeysym(&event.xkey, 0);
    if (IsModifierKey(sym)) continue;
    const char* name = XKeysymToString(sym);
    const unsigned state = event.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    appendLine("keys", std::string(name != nullptr ? name : "?") + " " + std::to_string(state));
    std::optional<Atom> selection;
    if (sym == XK_v && (state & ControlMask)) selection = peer.clipboard;
    if (sym == XK_Insert && state == ShiftMask) selection = XA_PRIMARY;
    if (!selection || deaf) continue;
    if (delay > 0) usleep(static_cast<useconds_t>(delay) * 1000);
    const auto text = peer.read(*selection, event.xkey.time, [](const XEvent&) {});
    appendLine("pasted", text.value_or("<refused>"));
  }
}

int stall(int argc, char** argv) {
  Peer peer;
  const int count = std::stoi(valueOf(argc, argv, "--count").value_or("40"));
  int transfers = 0;
  for (int i = 0; i < count; ++i) {
    const Atom property = XInternAtom(peer.d, ("PEER_STALL_" + std::to_string(i)).c_str(), False);
    XConvertSelection(peer.d, peer.clipboard, peer.utf8, property, peer.window, CurrentTime);
    XFlush(peer.d);
    XEvent event;
    const bool answered = peer.await(
        event, Steady::now() + limits::kReaction,
        [&](const XEvent& e) {
          // A refusal names no property.
          return e.type == SelectionNotify && e.xselection.requestor == peer.window;
        },
        [](const XEvent&) {});
    if (!answered || event.xselection.property != property) continue;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Looked at, never deleted: the owner waits for the deletion to send the first piece.
    XGetWindowProperty(peer.d, peer.window, property, 0, 1, False, AnyPropertyType, &type, &format,
                       &items, &after, &data);
    if (data != nullptr) XFree(data);
    if (type == peer.incr) ++transfers;
  }
  writeFile("transfers", std::to_string(transfers));
  writeFile("ready", "ready");
  while (true) pause();
}

int copier(int argc, char** argv) {
  Peer peer;
  Holder holder(peer, peer.clipboard);
  const int count = std::stoi(valueOf(argc, argv, "--count").value_or("10"));
  std::mt19937 random(
      static_cast<unsigned>(std::stoul(valueOf(argc, argv, "--seed").value_or("1"))));
  std::uniform_int_distribution<int> pause(50, 400);
  writeFile("ready", "ready");
  for (int i = 1; i <= count; ++i) {
    holder.serveFor(std::chrono::milliseconds(pause(random)));
    const auto before =
        peer.read(peer.clipboard, CurrentTime, [&](const XEvent& e) { holder.handle(e); });
    appendLine("log", "before " + std::to_string(i) + " " + before.value_or("<none>"));
    holder.types = {{peer.utf8, "copier " + std::to_string(i)}};
    holder.take();
    // The server refuses an owner whose time is older than the selection's last change (another
    // client took it between our reading of the time and our request): that copy did not happen.
    appendLine("log", (holder.owned ? "copied " : "refused ") + std::to_string(i));
  }
  writeFile("done", "done");
  while (true) holder.serveFor(std::chrono::milliseconds(1000));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  outDir = valueOf(argc, argv, "--out").value_or("");
  if (outDir.empty()) return 2;
  const std::string part = argv[1];
  if (part == "own") return own(argc, argv);
  if (part == "target") return target(argc, argv);
  if (part == "copier") return copier(argc, argv);
  if (part == "stall") return stall(argc, argv);
  return 2;
}
