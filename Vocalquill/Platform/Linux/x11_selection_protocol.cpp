#include "Vocalquill/Platform/Linux/x11_selection_protocol.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vqapp::x11 {
namespace {

// Property reads go in pieces of this many 32-bit units.
constexpr long kPropertyPiece = 256 * 1024;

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
  long offset = 0;
  while (true) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, property, offset, kPropertyPiece, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success) {
      return {};
    }
    if (type == None) {
      if (data != nullptr) XFree(data);
      break;
    }
    value.present = true;
    value.type = type;
    value.format = format;
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    if (format == 32) {
      const auto* items = reinterpret_cast<const long*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        const auto item = static_cast<std::uint32_t>(items[i]);
        value.bytes.append(reinterpret_cast<const char*>(&item), 4);
      }
    } else if (unit > 0) {
      value.bytes.append(reinterpret_cast<const char*>(data), count * unit);
    }
    if (data != nullptr) XFree(data);
    if (value.bytes.size() > limit) {
      XDeleteProperty(d, window, property);
      *tooLarge = true;
      return {};
    }
    if (after == 0) break;
    offset += static_cast<long>(count * (format == 32 ? 1 : unit) / 4);
  }
  XDeleteProperty(d, window, property);
  return value;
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
