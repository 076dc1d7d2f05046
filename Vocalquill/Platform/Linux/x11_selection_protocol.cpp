#include "Vocalquill/Platform/Linux/x11_selection_protocol.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vqapp::x11 {
namespace {

// Property reads go in pieces of this many 32-bit units (96 KiB): below the size from which the
// C library maps a fresh block for each buffer and hands it back when freed, so that the buffer
// Xlib makes for each piece is reused, not faulted in page by page again. One request costs a
// round trip to the server; a fresh block costs a page fault for each of its pages, and the
// data is copied on into the whole value anyway.
constexpr long kPropertyPiece = 24 * 1024;

}  // namespace

bool hasXDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

Atoms::Atoms(::Display* d) {
  auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
  clipboard = atom("CLIPBOARD");
  targets = atom("TARGETS");
  timestamp = atom("TIMESTAMP");
  multiple = atom("MULTIPLE");
  incr = atom("INCR");
  utf8 = atom("UTF8_STRING");
  text = atom("TEXT");
  textPlainUtf8 = atom("text/plain;charset=utf-8");
  textPlain = atom("text/plain");
  saveTargets = atom("SAVE_TARGETS");
  deleteTarget = atom("DELETE");
  insertSelection = atom("INSERT_SELECTION");
  insertProperty = atom("INSERT_PROPERTY");
  property = atom("VOCALQUILL_SELECTION");
  timeProperty = atom("VOCALQUILL_TIME");
  wmProtocols = atom("WM_PROTOCOLS");
  wmPing = atom("_NET_WM_PING");
}

bool awaitEvent(::Display* d, Steady::time_point deadline,
                const std::function<bool(const XEvent&)>& match, XEvent& out) {
  while (true) {
    while (XPending(d) > 0) {
      XNextEvent(d, &out);
      if (match(out)) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) {
      return false;
    }
  }
}

PropertyValue takeProperty(::Display* d, Window window, Atom property, std::size_t limit,
                           bool* tooLarge) {
  PropertyValue value;
  takePropertyInto(d, window, property, limit, tooLarge, value, value.bytes);
  return value;
}

void takePropertyInto(::Display* d, Window window, Atom property, std::size_t limit,
                      bool* tooLarge, PropertyValue& value, std::string& into) {
  const std::size_t start = into.size();
  long offset = 0;
  while (true) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, property, offset, kPropertyPiece, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success) {
      into.resize(start);
      value = {};
      return;
    }
    if (type == None) {
      if (data != nullptr) XFree(data);
      break;
    }
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    if (offset == 0 && unit > 0) {
      // The first piece tells the whole size: a value over the limit is left unread, and the
      // rest goes into room made once.
      const std::size_t whole = count * static_cast<std::size_t>(format / 8) + after;
      if (whole > limit) {
        if (data != nullptr) XFree(data);
        XDeleteProperty(d, window, property);
        *tooLarge = true;
        into.resize(start);
        value = {};
        return;
      }
      if (into.capacity() < start + whole) into.reserve(start + whole);
    }
    value.present = true;
    value.type = type;
    value.format = format;
    if (format == 32) {
      const auto* items = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        const auto item = static_cast<std::uint32_t>(items[i]);
        into.append(reinterpret_cast<const char*>(&item), 4);
      }
    } else if (unit > 0) {
      into.append(reinterpret_cast<const char*>(data), count * unit);
    }
    if (data != nullptr) XFree(data);
    if (into.size() - start > limit) {
      XDeleteProperty(d, window, property);
      *tooLarge = true;
      into.resize(start);
      value = {};
      return;
    }
    if (after == 0) break;
    offset += static_cast<long>(count * (format == 32 ? 1 : unit) / 4);
  }
  XDeleteProperty(d, window, property);
}

std::vector<Atom> atomsIn(const std::string& bytes) {
  std::vector<Atom> atoms(bytes.size() / 4);
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + i * 4, 4);
    atoms[i] = value;
  }
  return atoms;
}

}  // namespace vqapp::x11
