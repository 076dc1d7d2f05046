#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Vocalquill/Platform/accessibility.hpp"

namespace vqapp {
namespace {

// Milliseconds any one accessibility round trip may take: a poll runs five times a second on
// the main thread.
constexpr int kCallTimeoutMs = 200;
constexpr int kStartupTimeoutMs = 1000;
// Turning the switch on may make the bus service write the desktop's settings first.
constexpr int kEnableTimeoutMs = 1000;

// One element costs a few round trips (its states, its children), and no toolkit tells which
// descendant of a window holds the focus. A search for it therefore visits at most this many
// elements per read and goes on at the next read, so that no poll stalls the main thread for
// long on a large window...
constexpr int kElementsPerRead = 32;
// ...and gives a window up after this many, until the focus moves or the window changes.
constexpr int kElementsPerWindow = 2000;
// Bounds on what one application reports, and on the way up from an element to its window.
constexpr int kMaxChildren = 512;
constexpr int kMaxDepth = 64;

constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kBusService = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

template <typename T>
GRef<T> retained(T* object) {
  return GRef<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

struct ConnectionUnref {
  void operator()(DBusConnection* c) const { dbus_connection_unref(c); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionUnref>;

// A D-Bus failure as a reason a person can act on. Only the error's name is used: its message
// is the other side's text.
std::string refusalReason(const DBusError& error) {
  const std::string name = error.name != nullptr ? error.name : "";
  if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER) {
    return "no accessibility bus service (at-spi2-core) on the session bus";
  }
  if (name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT || name == DBUS_ERROR_TIMED_OUT) {
    return "the accessibility bus service did not answer";
  }
  return "the accessibility bus service answered " + name;
}

// The session bus (shared; the reference is dropped after use), or the reason there is none.
Connection sessionBus(std::string* reason) {
  DBusError error;
  dbus_error_init(&error);
  Connection bus(dbus_bus_get(DBUS_BUS_SESSION, &error));
  if (!bus) {
    if (reason != nullptr) *reason = "no session bus";
    dbus_error_free(&error);
  }
  return bus;
}

// org.a11y.Status.IsEnabled on the session bus's accessibility service; false when it cannot
// be read.
bool accessibilityBusEnabled() {
  Connection bus = sessionBus(nullptr);
  if (!bus) return false;
  Message call(dbus_message_new_method_call(kBusService, kBusPath,
                                            "org.freedesktop.DBus.Properties", "Get"));
  if (!call) return false;
  const char* iface = kStatusInterface;
  const char* prop = "IsEnabled";
  dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop,
                           DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  Message reply(
      dbus_connection_send_with_reply_and_block(bus.get(), call.get(), kCallTimeoutMs, &error));
  if (!reply) {
    dbus_error_free(&error);
    return false;
  }
  DBusMessageIter iter;
  if (!dbus_message_iter_init(reply.get(), &iter) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) {
    return false;
  }
  DBusMessageIter variant;
  dbus_message_iter_recurse(&iter, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN) return false;
  dbus_bool_t enabled = FALSE;
  dbus_message_iter_get_basic(&variant, &enabled);
  return enabled != FALSE;
}

// Sets org.a11y.Status.IsEnabled to true, as a screen reader does. Returns why that failed, or
// nothing when the service took the value.
std::optional<std::string> enableAccessibilityBus() {
  std::string reason;
  Connection bus = sessionBus(&reason);
  if (!bus) return reason;
  Message call(dbus_message_new_method_call(kBusService, kBusPath,
                                            "org.freedesktop.DBus.Properties", "Set"));
  if (!call) return std::string("out of memory");
  DBusMessageIter args;
  dbus_message_iter_init_append(call.get(), &args);
  const char* iface = kStatusInterface;
  const char* prop = "IsEnabled";
  const dbus_bool_t on = TRUE;
  DBusMessageIter variant;
  if (!dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &iface) ||
      !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &prop) ||
      !dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING,
                                        &variant)) {
    return std::string("out of memory");
  }
  if (!dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on)) {
    dbus_message_iter_abandon_container(&args, &variant);
    return std::string("out of memory");
  }
  if (!dbus_message_iter_close_container(&args, &variant)) return std::string("out of memory");
  DBusError error;
  dbus_error_init(&error);
  Message reply(
      dbus_connection_send_with_reply_and_block(bus.get(), call.get(), kEnableTimeoutMs, &error));
  if (!reply) {
    reason = refusalReason(error);
    dbus_error_free(&error);
    return reason;
  }
  return std::nullopt;
}

// The element's states; an element that is gone has none.
bool hasState(AtspiAccessible* element, AtspiStateType state) {
  if (element == nullptr) return false;
  GRef<AtspiStateSet> states(atspi_accessible_get_state_set(element));
  return states && !atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT) &&
         atspi_state_set_contains(states.get(), state);
}

int childCount(AtspiAccessible* element) {
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(element, &error);
  if (error != nullptr) {
    g_error_free(error);
    return 0;
  }
  return std::clamp(count, 0, kMaxChildren);
}

GRef<AtspiAccessible> childAt(AtspiAccessible* element, int index) {
  GError* error = nullptr;
  GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(element, index, &error));
  if (error != nullptr) {
    g_error_free(error);
    return nullptr;
  }
  return child;
}

// The top-level window that holds `element`: the ancestor whose parent is its application.
GRef<AtspiAccessible> windowOf(AtspiAccessible* element) {
  GRef<AtspiAccessible> current = retained(element);
  for (int depth = 0; depth < kMaxDepth && current; ++depth) {
    GError* error = nullptr;
    GRef<AtspiAccessible> parent(atspi_accessible_get_parent(current.get(), &error));
    if (error != nullptr) {
      g_error_free(error);
      return nullptr;
    }
    if (!parent) return nullptr;
    const AtspiRole role = atspi_accessible_get_role(parent.get(), &error);
    if (error != nullptr) {
      g_error_free(error);
      return nullptr;
    }
    if (role == ATSPI_ROLE_APPLICATION) return current;
    current = std::move(parent);
  }
  return nullptr;
}

// The selected text of a text element; none for a password field or an empty selection.
std::optional<std::string> selectedText(AtspiAccessible* element) {
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(element, &error);
  if (error != nullptr) {
    g_error_free(error);
    return std::nullopt;
  }
  // A password field's selection is a secret, never a candidate for polishing.
  if (role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
  GRef<AtspiText> text(atspi_accessible_get_text_iface(element));
  if (!text) return std::nullopt;
  const gint count = atspi_text_get_n_selections(text.get(), &error);
  if (error != nullptr || count <= 0) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  std::unique_ptr<AtspiRange, GFree> range(atspi_text_get_selection(text.get(), 0, &error));
  if (error != nullptr || !range || range->start_offset == range->end_offset) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  std::unique_ptr<gchar, GFree> chars(
      atspi_text_get_text(text.get(), range->start_offset, range->end_offset, &error));
  if (error != nullptr || !chars) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  std::string value(chars.get());
  if (value.empty()) return std::nullopt;
  return value;
}

class AtspiAccessibility final : public Accessibility,
                                 public std::enable_shared_from_this<AtspiAccessibility> {
 public:
  ~AtspiAccessibility() override {
    if (listener_) {
      atspi_event_listener_deregister(listener_.get(), "object:state-changed:focused", nullptr);
    }
    if (watch_) {
      for (guint id : watchIds_) g_dbus_connection_signal_unsubscribe(watch_.get(), id);
    }
  }

  bool isProcessTrusted() override {
    // Linux has no per-process grant: the desktop's accessibility switch decides.
    return accessibilityBusEnabled();
  }

  TrustRequestResult requestTrust() override {
    if (accessibilityBusEnabled()) return {TrustRequest::alreadyTrusted, {}};
    if (auto refused = enableAccessibilityBus()) return {TrustRequest::refused, *refused};
    // The service may take the value and still not keep it (a settings store it cannot write).
    if (!accessibilityBusEnabled()) {
      return {TrustRequest::refused, "the accessibility bus service kept accessibility off"};
    }
    return {TrustRequest::granted, {}};
  }

  std::optional<std::string> focusedSelectedText() override {
    if (!ensureConnected()) return std::nullopt;
    AtspiAccessible* focused = currentFocus();
    if (focused == nullptr) return std::nullopt;
    return selectedText(focused);
  }

  Subscription observeTrust(std::function<void()> changed) override {
    ensureWatching();
    return trustObservers_.add(std::move(changed));
  }

 private:
  // The focused element and its top-level window, as last seen; used only while the element is
  // still focused and its window still active.
  struct Focus {
    GRef<AtspiAccessible> element;
    GRef<AtspiAccessible> window;
  };
  // A depth-first search for the focused element of one active window, carried over from read
  // to read: the open elements on the way down, each with the next child to look at.
  struct Frame {
    GRef<AtspiAccessible> element;
    int children = 0;
    int next = 0;
  };
  struct Search {
    GRef<AtspiAccessible> window;
    bool started = false;
    std::vector<Frame> frames;
    int visited = 0;
  };

  bool ensureConnected() {
    if (connected_) return true;
    if (attempted_) return false;
    attempted_ = true;
    const int init = atspi_init();
    if (init != 0 && init != 1) return false;
    atspi_set_timeout(kCallTimeoutMs, kStartupTimeoutMs);
    connected_ = true;
    // Focus events only speed the search up: each one is checked against the bus before use.
    listener_.reset(atspi_event_listener_new(&AtspiAccessibility::onFocus, this, nullptr));
    GError* error = nullptr;
    if (listener_ &&
        !atspi_event_listener_register(listener_.get(), "object:state-changed:focused", &error)) {
      if (error != nullptr) g_error_free(error);
      listener_.reset();
    }
    return true;
  }

  static void onFocus(AtspiEvent* event, void* user) {
    auto* self = static_cast<AtspiAccessibility*>(user);
    if (event != nullptr && event->source != nullptr && event->detail1 == 1) {
      self->hint_ = retained(event->source);
    }
    if (event != nullptr) g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  AtspiAccessible* currentFocus() {
    if (focus_ && hasState(focus_->element.get(), ATSPI_STATE_FOCUSED) &&
        hasState(focus_->window.get(), ATSPI_STATE_ACTIVE)) {
      return focus_->element.get();
    }
    focus_.reset();
    if (GRef<AtspiAccessible> hint = std::exchange(hint_, nullptr)) {
      // The focus moved: windows given up on may hold it now.
      givenUp_.clear();
      search_.reset();
      if (!isOwnProcess(hint.get()) && hasState(hint.get(), ATSPI_STATE_FOCUSED)) {
        GRef<AtspiAccessible> window = windowOf(hint.get());
        if (hasState(window.get(), ATSPI_STATE_ACTIVE)) {
          focus_ = Focus{std::move(hint), std::move(window)};
          return focus_->element.get();
        }
      }
    }
    GRef<AtspiAccessible> window = activeWindow();
    if (!window) {
      search_.reset();
      return nullptr;
    }
    if (!search_ || search_->window.get() != window.get()) {
      search_.emplace();
      search_->window = std::move(window);
    }
    if (GRef<AtspiAccessible> found = stepSearch()) {
      focus_ = Focus{std::move(found), std::move(search_->window)};
      search_.reset();
      return focus_->element.get();
    }
    return nullptr;
  }

  // The first active top-level window of another application that has not been given up on.
  // Windows given up on are forgotten once they are no longer active.
  GRef<AtspiAccessible> activeWindow() {
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    std::vector<GRef<AtspiAccessible>> stillGivenUp;
    GRef<AtspiAccessible> chosen;
    const int apps = childCount(desktop.get());
    for (int i = 0; i < apps; ++i) {
      GRef<AtspiAccessible> app = childAt(desktop.get(), i);
      if (!app || isOwnProcess(app.get())) continue;
      const int windows = childCount(app.get());
      for (int j = 0; j < windows; ++j) {
        GRef<AtspiAccessible> window = childAt(app.get(), j);
        if (!hasState(window.get(), ATSPI_STATE_ACTIVE)) continue;
        if (isGivenUp(window.get())) {
          stillGivenUp.push_back(std::move(window));
        } else if (!chosen) {
          chosen = std::move(window);
        }
      }
    }
    givenUp_ = std::move(stillGivenUp);
    return chosen;
  }

  bool isGivenUp(AtspiAccessible* window) const {
    for (const auto& w : givenUp_) {
      if (w.get() == window) return true;
    }
    return false;
  }

  // Depth first through showing elements, a bounded number per read. Returns the focused
  // element once found.
  GRef<AtspiAccessible> stepSearch() {
    Search& search = *search_;
    for (int step = 0; step < kElementsPerRead && search.visited < kElementsPerWindow; ++step) {
      GRef<AtspiAccessible> element;
      if (!search.started) {
        search.started = true;
        element = retained(search.window.get());
      } else {
        if (!dropFinishedFrames(search)) break;
        Frame& frame = search.frames.back();
        element = childAt(frame.element.get(), frame.next++);
        if (!element) continue;
      }
      ++search.visited;
      GRef<AtspiStateSet> states(atspi_accessible_get_state_set(element.get()));
      if (!states || atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) continue;
      if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) return element;
      const bool isWindow = element.get() == search.window.get();
      if (!isWindow && !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING)) continue;
      // Such a container (a long list, a table) holds its focus in itself, not in a child.
      if (atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) continue;
      if (static_cast<int>(search.frames.size()) >= kMaxDepth) continue;
      if (const int children = childCount(element.get()); children > 0) {
        search.frames.push_back(Frame{std::move(element), children, 0});
      }
    }
    if (!dropFinishedFrames(search) || search.visited >= kElementsPerWindow) {
      givenUp_.push_back(std::move(search.window));
      search_.reset();
    }
    return nullptr;
  }

  // Closes the elements whose children have all been looked at; false when none is left open
  // (the search has looked at every element it could reach).
  static bool dropFinishedFrames(Search& search) {
    while (!search.frames.empty() && search.frames.back().next >= search.frames.back().children) {
      search.frames.pop_back();
    }
    return !search.started || !search.frames.empty();
  }

  // Our own windows are never the target, and asking this process about its own elements from
  // its main thread would only wait for the time-out: its accessibility answers on that thread.
  bool isOwnProcess(AtspiAccessible* element) {
    AtspiApplication* app = element->parent.app;
    if (app == nullptr || app->bus_name == nullptr) return false;
    auto known = pidByBusName_.find(app->bus_name);
    if (known == pidByBusName_.end()) {
      GError* error = nullptr;
      const guint pid = atspi_accessible_get_process_id(element, &error);
      if (error != nullptr) {
        g_error_free(error);
        return false;
      }
      // A bus never hands a unique name out twice; the map only grows by applications started
      // while the reader runs.
      known = pidByBusName_.emplace(app->bus_name, pid).first;
    }
    return known->second == static_cast<guint>(getpid());
  }

  void ensureWatching() {
    if (watchAttempted_) return;
    watchAttempted_ = true;
    GError* error = nullptr;
    watch_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!watch_) {
      if (error != nullptr) g_error_free(error);
      return;
    }
    lastTrusted_ = isProcessTrusted();
    // The switch itself, and the service that holds it appearing or going away.
    watchIds_.push_back(g_dbus_connection_signal_subscribe(
        watch_.get(), nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", kBusPath,
        kStatusInterface, G_DBUS_SIGNAL_FLAGS_NONE, &AtspiAccessibility::onBusSignal,
        new std::weak_ptr<AtspiAccessibility>(weak_from_this()), &deleteWeak));
    watchIds_.push_back(g_dbus_connection_signal_subscribe(
        watch_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", kBusService, G_DBUS_SIGNAL_FLAGS_NONE,
        &AtspiAccessibility::onBusSignal, new std::weak_ptr<AtspiAccessibility>(weak_from_this()),
        &deleteWeak));
  }

  static void deleteWeak(gpointer data) {
    delete static_cast<std::weak_ptr<AtspiAccessibility>*>(data);
  }

  static void onBusSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant*, gpointer data) {
    // The signal only says that something changed; the value is read from the service itself.
    if (auto self = static_cast<std::weak_ptr<AtspiAccessibility>*>(data)->lock()) {
      self->trustMayHaveChanged();
    }
  }

  void trustMayHaveChanged() {
    const bool trusted = isProcessTrusted();
    if (trusted == lastTrusted_) return;
    lastTrusted_ = trusted;
    if (!trusted) {
      focus_.reset();
      search_.reset();
      givenUp_.clear();
      hint_.reset();
    }
    trustObservers_.notify();
  }

  bool attempted_ = false;
  bool connected_ = false;
  GRef<AtspiEventListener> listener_;
  std::optional<Focus> focus_;
  std::optional<Search> search_;
  std::vector<GRef<AtspiAccessible>> givenUp_;
  GRef<AtspiAccessible> hint_;
  std::map<std::string, guint> pidByBusName_;

  bool watchAttempted_ = false;
  GRef<GDBusConnection> watch_;
  std::vector<guint> watchIds_;
  bool lastTrusted_ = false;
  ObserverList<> trustObservers_;
};

}  // namespace

std::shared_ptr<Accessibility> makeAtspiAccessibility() {
  return std::make_shared<AtspiAccessibility>();
}

}  // namespace vqapp
