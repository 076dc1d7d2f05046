/*
 * Finds the focused X11 window and reports its id, WM_CLASS names and process id. A query opens
 * the display on first use, asks for the active window and climbs its parents until one carries
 * WM_CLASS, since the focus may lie on a child window without it. The connection, the atoms and
 * the record of the opening attempt are shared between calls under one mutex, held for the whole
 * query; the private helpers rely on that lock and, past open(), on a live connection.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Linux/x11_errors.hpp"
#include "Vocalquill/Platform/active_window.hpp"

namespace vqapp {
namespace {

// WM_CLASS is two short names; anything longer is not read.
constexpr long kClassLimitUnits = 256;
// How far up from the focus window the window with WM_CLASS is looked for.
constexpr int kMaxDepth = 32;

class X11ActiveWindow final : public ActiveWindow {
 public:
  ~X11ActiveWindow() override {
    if (d_ != nullptr) XCloseDisplay(d_);
  }

  std::optional<FocusedWindow> current() override {
    std::lock_guard lock(mutex_);
    if (!open()) return std::nullopt;
    Window window = activeWindow();
    if (window == None) return std::nullopt;
    for (int depth = 0; depth < kMaxDepth && window != None; ++depth) {
      if (auto found = withClass(window)) return found;
      window = parentOf(window);
    }
    return std::nullopt;
  }

 private:
  bool open() {
    // A failed attempt is remembered as well, so later calls give up at once instead of trying the
    // display again.
    if (tried_) return d_ != nullptr;
    tried_ = true;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    // Xlib's default error handler ends the process, and a window can vanish between being found
    // and being queried.
    ignoreX11ProtocolErrors();
    d_ = XOpenDisplay(nullptr);
    if (d_ == nullptr) return false;
    netActiveWindow_ = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    netWmPid_ = XInternAtom(d_, "_NET_WM_PID", False);
    return true;
  }

  // The window manager's answer when it gives one, else the server's input focus.
  Window activeWindow() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window window = None;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), netActiveWindow_, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && count == 1) {
      // Xlib hands out format 32 data as an array of long, which is 8 bytes on 64-bit Linux, so it
      // must not be read as a 32-bit integer.
      window = static_cast<Window>(*reinterpret_cast<const long*>(data));
    }
    // Xlib allocates a buffer even for an empty property, so it is freed whatever the checks above
    // decided.
    if (data != nullptr) XFree(data);
    if (window != None) return window;
    int revert = 0;
    XGetInputFocus(d_, &window, &revert);
    // PointerRoot means that the focus follows the pointer, so like the root window it names no
    // application window.
    if (window == PointerRoot || window == DefaultRootWindow(d_)) return None;
    return window;
  }

  std::optional<FocusedWindow> withClass(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<FocusedWindow> found;
    if (XGetWindowProperty(d_, window, XA_WM_CLASS, 0, kClassLimitUnits, False, XA_STRING, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_STRING && format == 8 && count > 0) {
      // Two NUL-terminated names: the instance, then the class.
      const std::string value(reinterpret_cast<const char*>(data), count);
      // For "term", NUL, "Term", NUL, `end` is 4 and `classEnd` is 9, so the class is the 4
      // characters from position 5. Without any NUL the whole value is the instance.
      const auto end = value.find('\0');
      FocusedWindow focused;
      focused.id = window;
      focused.instance = value.substr(0, end);
      if (end != std::string::npos) {
        const auto classEnd = value.find('\0', end + 1);
        focused.className = value.substr(
            end + 1, classEnd == std::string::npos ? std::string::npos : classEnd - end - 1);
      }
      found = std::move(focused);
    }
    if (data != nullptr) XFree(data);
    // Read from the window that carried WM_CLASS, not from the one where the climb began; 0 stands
    // for a missing or malformed property.
    if (found) found->pid = pidOf(window);
    return found;
  }

  std::uint32_t pidOf(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::uint32_t pid = 0;
    if (XGetWindowProperty(d_, window, netWmPid_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1) {
      pid = static_cast<std::uint32_t>(*reinterpret_cast<const unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
  }

  Window parentOf(Window window) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d_, window, &root, &parent, &children, &count)) return None;
    if (children != nullptr) XFree(children);
    // Reporting the root as None ends the climb at the top-level window.
    return parent == root ? None : parent;
  }

  std::mutex mutex_;
  bool tried_ = false;
  ::Display* d_ = nullptr;
  Atom netActiveWindow_ = None;
  Atom netWmPid_ = None;
};

}  // namespace

std::shared_ptr<ActiveWindow> makeX11ActiveWindow() { return std::make_shared<X11ActiveWindow>(); }

}  // namespace vqapp
