// Qt first: the X11 headers define macros (Bool, None, Status) that break Qt's headers.
#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Linux/synthetic_keys.hpp"
#include "Vocalquill/Platform/event_tap.hpp"

namespace vqapp {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

constexpr const char* kNeedsXInput =
    "Right Super is heard through XInput 2.1: run Vocalquill on an X server that offers it (Xorg "
    "1.12 or later does)";

EventTapFailure waylandSession() {
  return {
      "this is a Wayland session, where no application may listen to a key for the whole "
      "desktop",
      "Log out and choose an X11 session (such as \"GNOME on Xorg\") at the login screen"};
}

EventTapFailure noDisplay() {
  return {"there is no X11 display (DISPLAY is not set)",
          "Start Vocalquill from an X11 desktop session"};
}

EventTapFailure displayNotOpened(const char* name) {
  return {std::string("the X11 display \"") + name + "\" could not be opened",
          "Start Vocalquill from the desktop session it is meant for"};
}

EventTapFailure noXInput() { return {"the X server offers no XInput extension", kNeedsXInput}; }

// The version the server offers, when it offers XInput 2 at all.
EventTapFailure oldXInput(std::optional<std::pair<int, int>> version) {
  const std::string offered =
      version ? std::to_string(version->first) + "." + std::to_string(version->second) : "1";
  return {"the X server offers XInput " + offered + " only", kNeedsXInput};
}

class XInputEventTap final : public EventTap {
 public:
  ~XInputEventTap() override { stop(); }

  bool start(Handler handler) override {
    stop();
    retired_.reset();
    failure_.reset();
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x = std::getenv("DISPLAY");
    if (wayland != nullptr && *wayland != '\0') return fail(waylandSession());
    if (x == nullptr || *x == '\0') return fail(noDisplay());
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return fail(displayNotOpened(x));
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error)) {
      return fail(noXInput());
    }
    // Announcing 2.2 (2.1 is enough) makes the server send raw events to the root window's
    // listeners while another client grabs the keyboard, as every open menu or popup does; a
    // client announcing 2.0 hears nothing then.
    int major = 2, minor = 2;
    if (XIQueryVersion(display.get(), &major, &minor) != Success)
      return fail(oldXInput(std::nullopt));
    if (major < 2 || (major == 2 && minor < 1)) return fail(oldXInput(std::pair{major, minor}));

    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask eventMask{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
    XISelectEvents(display.get(), DefaultRootWindow(display.get()), &eventMask, 1);
    XFlush(display.get());

    xtestDevices_ = xtestDeviceIds(display.get());
    display_ = std::move(display);
    opcode_ = opcode;
    handler_ = std::move(handler);
    leftDown_ = rightDown_ = false;
    notifier_ =
        std::make_unique<QSocketNotifier>(ConnectionNumber(display_.get()), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
    drain();
    return true;
  }

  std::optional<EventTapFailure> failure() const override { return failure_; }

  void stop() override {
    // stop may run inside the notifier's own signal: keep the object until the next start.
    if (notifier_) {
      notifier_->setEnabled(false);
      retired_ = std::move(notifier_);
    }
    display_.reset();
    handler_ = nullptr;
  }

 private:
  bool fail(EventTapFailure failure) {
    failure_ = std::move(failure);
    return false;
  }

  void drain() {
    Display* d = display_.get();
    while (d != nullptr && XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.xcookie.type != GenericEvent || ev.xcookie.extension != opcode_) continue;
      if (!XGetEventData(d, &ev.xcookie)) continue;
      const int type = ev.xcookie.evtype;
      const bool isKey = type == XI_RawKeyPress || type == XI_RawKeyRelease;
      KeyCode code = 0;
      bool repeat = false;
      bool synthetic = false;
      if (isKey) {
        const auto* raw = static_cast<const XIRawEvent*>(ev.xcookie.data);
        code = static_cast<KeyCode>(raw->detail);
        repeat = (raw->flags & XIKeyRepeat) != 0;
        synthetic = xtestDevices_.count(raw->sourceid) > 0 &&
                    SyntheticKeys::consume(code, type == XI_RawKeyPress);
      }
      XFreeEventData(d, &ev.xcookie);
      // This process's own keystrokes (a paste releases and presses the held Super key again)
      // are not the user's.
      if (isKey && !synthetic) handleKey(code, type == XI_RawKeyPress, repeat);
      d = display_.get();  // the handler may have stopped the tap
    }
  }

  // Every key of the keyboard passes here; anything but the two Super keys is dropped before
  // it is recorded or reported.
  void handleKey(KeyCode code, bool pressed, bool repeat) {
    if (!display_) return;
    const KeySym sym = XkbKeycodeToKeysym(display_.get(), code, 0, 0);
    if (sym == XK_Super_L) {
      leftDown_ = pressed;
      return;
    }
    if (sym != XK_Super_R || repeat) return;
    rightDown_ = pressed;
    const std::uint64_t flags = (leftDown_ || rightDown_) ? kCommandFlagMask : 0;
    if (handler_) handler_(ModifierEvent{kRightCommandKeyCode, flags});
  }

  // The slave keyboards that XTest posts through.
  static std::set<int> xtestDeviceIds(Display* display) {
    std::set<int> ids;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; devices != nullptr && i < count; ++i) {
      if (devices[i].use == XISlaveKeyboard && devices[i].name != nullptr &&
          std::strstr(devices[i].name, "XTEST") != nullptr) {
        ids.insert(devices[i].deviceid);
      }
    }
    if (devices != nullptr) XIFreeDeviceInfo(devices);
    return ids;
  }

  std::unique_ptr<Display, DisplayCloser> display_;
  std::set<int> xtestDevices_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QSocketNotifier> retired_;
  int opcode_ = 0;
  Handler handler_;
  std::optional<EventTapFailure> failure_;
  bool leftDown_ = false;
  bool rightDown_ = false;
};

}  // namespace

std::unique_ptr<EventTap> makeXInputEventTap() { return std::make_unique<XInputEventTap>(); }

}  // namespace vqapp
