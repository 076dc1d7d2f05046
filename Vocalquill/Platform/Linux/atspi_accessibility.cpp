#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Vocalquill/Platform/accessibility.hpp"
#include "Vocalquill/Platform/log.hpp"

namespace vqapp {
namespace {

// Milliseconds any one accessibility round trip may take.
constexpr int kCallTimeoutMs = 200;
constexpr int kStartupTimeoutMs = 1000;
// Turning the switch on may make the bus service write the desktop's settings first.
constexpr int kEnableTimeoutMs = 1000;

// No toolkit tells which descendant of a window holds the focus, and each element costs two
// round trips (its states, its children). A search for it therefore looks at this many elements
// per read and goes on at the next read, so that a read of a large window still ends soon...
constexpr int kElementsPerRead = 64;
// ...and gives a window up after this many, until the focus moves or the window changes.
constexpr int kElementsPerWindow = 2000;
// Bounds on what one element reports, and on the way up from an element to its window.
constexpr std::size_t kMaxChildren = 512;
constexpr int kMaxDepth = 64;
// The longest selection read, in characters: a longer one is not offered for polishing. The
// application hands the text over in one call that takes longer the longer the text, so that
// call may take the usual time-out and a millisecond for every this many characters more.
constexpr std::int64_t kMaxSelectedChars = 100'000;
constexpr std::int64_t kCharsPerExtraMs = 50;

// The accessibility bus's own names.
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* kTextInterface = "org.a11y.atspi.Text";
constexpr const char* kRegistryPath = "/org/a11y/atspi/registry";
constexpr const char* kRegistryInterface = "org.a11y.atspi.Registry";
constexpr const char* kObjectEvents = "org.a11y.atspi.Event.Object";
constexpr const char* kFocusEvent = "object:state-changed:focused";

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

// The address of the accessibility bus, from the session bus's accessibility service.
std::optional<std::string> accessibilityBusAddress() {
  Connection bus = sessionBus(nullptr);
  if (!bus) return std::nullopt;
  Message call(dbus_message_new_method_call(kBusService, kBusPath, kBusService, "GetAddress"));
  if (!call) return std::nullopt;
  DBusError error;
  dbus_error_init(&error);
  Message reply(
      dbus_connection_send_with_reply_and_block(bus.get(), call.get(), kStartupTimeoutMs, &error));
  if (!reply) {
    dbus_error_free(&error);
    return std::nullopt;
  }
  const char* address = nullptr;
  if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) ||
      address == nullptr || *address == '\0') {
    return std::nullopt;
  }
  return std::string(address);
}

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v != nullptr) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// An element on the accessibility bus: its application's unique bus name and its object path.
struct Element {
  std::string bus;
  std::string path;
  bool valid() const { return !bus.empty() && !path.empty() && path != kNullPath; }
  bool operator==(const Element&) const = default;
};

bool has(std::uint64_t states, AtspiStateType state) {
  return ((states >> static_cast<unsigned>(state)) & 1U) != 0;
}

// Calls of the accessibility protocol on a connection of the reading thread's own; each answers
// nothing when the call fails, times out or answers with an unexpected type.
//
// The connection also follows focus changes, which only speed the search for the focused element
// up (each one is checked on the bus before use): the applications are asked to send their focus
// events, and those reach `onFocus` on the reading thread whenever it runs its main context. The
// desktop's own client library is not used for this: it keeps every element any application
// reports in a cache of its own that only ever grows while our own windows come and go.
class AccessibilityBus {
 public:
  explicit AccessibilityBus(std::function<void(Element)> onFocus) : onFocus_(std::move(onFocus)) {}
  ~AccessibilityBus() { close(); }
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  bool connect() {
    if (connection_ && !g_dbus_connection_is_closed(connection_.get())) return true;
    close();
    const auto address = accessibilityBusAddress();
    if (!address) return false;
    GError* error = nullptr;
    connection_.reset(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (error != nullptr) g_error_free(error);
    if (connection_) followFocus();
    return connection_ != nullptr;
  }

  void close() {
    if (connection_ && focusSubscription_ != 0) {
      g_dbus_connection_signal_unsubscribe(connection_.get(), focusSubscription_);
    }
    focusSubscription_ = 0;
    connection_.reset();
  }

  // The element's states as the bit set of AtspiStateType; none for an element that is gone.
  std::optional<std::uint64_t> states(const Element& element) {
    Variant reply = call(element, kAccessibleInterface, "GetState", nullptr, "(au)");
    if (!reply) return std::nullopt;
    Variant words(g_variant_get_child_value(reply.get(), 0));
    gsize count = 0;
    const auto* values = static_cast<const guint32*>(
        g_variant_get_fixed_array(words.get(), &count, sizeof(guint32)));
    if (count < 2) return std::nullopt;
    const std::uint64_t bits = values[0] | (static_cast<std::uint64_t>(values[1]) << 32);
    if (has(bits, ATSPI_STATE_DEFUNCT)) return std::nullopt;
    return bits;
  }

  std::vector<Element> children(const Element& element) {
    std::vector<Element> result;
    Variant reply = call(element, kAccessibleInterface, "GetChildren", nullptr, "(a(so))");
    if (!reply) return result;
    Variant list(g_variant_get_child_value(reply.get(), 0));
    const gsize count = std::min<gsize>(g_variant_n_children(list.get()), kMaxChildren);
    for (gsize i = 0; i < count; ++i) {
      const char* bus = nullptr;
      const char* path = nullptr;
      g_variant_get_child(list.get(), i, "(&s&o)", &bus, &path);
      Element child{bus, path};
      if (child.valid()) result.push_back(std::move(child));
    }
    return result;
  }

  std::optional<std::uint32_t> role(const Element& element) {
    Variant reply = call(element, kAccessibleInterface, "GetRole", nullptr, "(u)");
    if (!reply) return std::nullopt;
    guint32 value = 0;
    g_variant_get(reply.get(), "(u)", &value);
    return value;
  }

  std::optional<Element> parent(const Element& element) {
    Variant reply = call(element, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kAccessibleInterface, "Parent"), "(v)");
    if (!reply) return std::nullopt;
    Variant value;
    {
      GVariant* inner = nullptr;
      g_variant_get(reply.get(), "(v)", &inner);
      value.reset(inner);
    }
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(so)"))) return std::nullopt;
    const char* bus = nullptr;
    const char* path = nullptr;
    g_variant_get(value.get(), "(&s&o)", &bus, &path);
    Element result{bus, path};
    if (!result.valid()) return std::nullopt;
    return result;
  }

  std::optional<std::uint32_t> processId(const std::string& bus) {
    Variant reply =
        call(Element{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
             "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), "(u)");
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return pid;
  }

  // The offsets of the element's first selection, start before end; none without a selection.
  std::optional<std::pair<std::int64_t, std::int64_t>> selectionRange(const Element& element) {
    Variant count = call(element, kTextInterface, "GetNSelections", nullptr, "(i)");
    gint32 selections = 0;
    if (count) g_variant_get(count.get(), "(i)", &selections);
    if (selections <= 0) return std::nullopt;
    Variant range = call(element, kTextInterface, "GetSelection", g_variant_new("(i)", 0), "(ii)");
    if (!range) return std::nullopt;
    gint32 start = 0;
    gint32 end = 0;
    g_variant_get(range.get(), "(ii)", &start, &end);
    if (start > end) std::swap(start, end);
    if (start < 0 || start == end) return std::nullopt;
    return std::make_pair(std::int64_t{start}, std::int64_t{end});
  }

  // The element's text between two offsets, with a time-out that fits its length; none when
  // the application does not hand it over in that time.
  std::optional<std::string> text(const Element& element, std::int64_t start, std::int64_t end) {
    const auto timeoutMs = kCallTimeoutMs + static_cast<int>((end - start) / kCharsPerExtraMs);
    Variant text = call(element, kTextInterface, "GetText",
                        g_variant_new("(ii)", static_cast<gint32>(start), static_cast<gint32>(end)),
                        "(s)", timeoutMs);
    if (!text) return std::nullopt;
    const char* chars = nullptr;
    g_variant_get(text.get(), "(&s)", &chars);
    if (chars == nullptr || *chars == '\0') return std::nullopt;
    return std::string(chars);
  }

 private:
  void followFocus() {
    // Only the bus's match on the first argument lets focus events through, not every change of
    // every state of every element.
    focusSubscription_ = g_dbus_connection_signal_subscribe(
        connection_.get(), nullptr, kObjectEvents, "StateChanged", nullptr, "focused",
        G_DBUS_SIGNAL_FLAGS_NONE, &AccessibilityBus::onStateChanged, this, nullptr);
    // Applications send an event only while someone has asked the registry for it; the registry
    // forgets the request when this connection goes. Older registries take the event alone.
    Element registry{kRegistry, kRegistryPath};
    Variant registered =
        call(registry, kRegistryInterface, "RegisterEvent",
             g_variant_new("(s@ass)", kFocusEvent, g_variant_new_strv(nullptr, 0), ""), "()");
    if (!registered) {
      call(registry, kRegistryInterface, "RegisterEvent", g_variant_new("(s)", kFocusEvent), "()");
    }
  }

  static void onStateChanged(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                             const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<AccessibilityBus*>(data);
    if (sender == nullptr || path == nullptr ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) ||
        g_variant_n_children(parameters) < 2) {
      return;
    }
    Variant state(g_variant_get_child_value(parameters, 0));
    Variant detail(g_variant_get_child_value(parameters, 1));
    if (!g_variant_is_of_type(state.get(), G_VARIANT_TYPE_STRING) ||
        !g_variant_is_of_type(detail.get(), G_VARIANT_TYPE_INT32)) {
      return;
    }
    // Gained, not lost.
    if (std::string_view(g_variant_get_string(state.get(), nullptr)) != "focused" ||
        g_variant_get_int32(detail.get()) != 1) {
      return;
    }
    Element element{sender, path};
    if (element.valid() && self->onFocus_) self->onFocus_(std::move(element));
  }

  // `arguments` is floating and consumed. Names and paths come from other applications, and
  // GDBus takes only well-formed ones.
  Variant call(const Element& element, const char* interface, const char* method,
               GVariant* arguments, const char* replyType, int timeoutMs = kCallTimeoutMs) {
    if (!connection_ || !g_dbus_is_name(element.bus.c_str()) ||
        !g_variant_is_object_path(element.path.c_str())) {
      if (arguments != nullptr) g_variant_unref(g_variant_ref_sink(arguments));
      return nullptr;
    }
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        connection_.get(), element.bus.c_str(), element.path.c_str(), interface, method, arguments,
        G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &error));
    if (error != nullptr) g_error_free(error);
    return reply;
  }

  std::function<void(Element)> onFocus_;
  GRef<GDBusConnection> connection_;
  guint focusSubscription_ = 0;
};

// Reads the focused element's selection on a thread of its own, with a connection of its own
// to the accessibility bus. Another application's accessibility answers on that application's
// main thread, which may itself be waiting for ours (a paste asks this process for the
// clipboard): a read on our main thread would then stall both until the time-outs ran out,
// long enough for the clipboard to be put back before the paste got it. So the main thread only
// picks up the last read's answer and asks for the next read.
class FocusReader {
 public:
  FocusReader() : bus_([this](Element element) { hint(std::move(element)); }) {
    thread_ = std::thread([this] { run(); });
  }
  ~FocusReader() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  FocusReader(const FocusReader&) = delete;
  FocusReader& operator=(const FocusReader&) = delete;

  // The answer of the last read (none before the first), and a request for a new one.
  std::optional<std::string> poll() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    wake_.notify_one();
    return latest_;
  }

  // Whether the last read's focused element was a terminal.
  bool terminalFocused() {
    std::lock_guard lock(mutex_);
    return latestTerminal_;
  }

  // A focus event: where to look first at the next read.
  void hint(Element element) {
    std::lock_guard lock(mutex_);
    hint_ = std::move(element);
  }

  // Accessibility was turned off: nothing read so far is to be trusted.
  void forget() {
    std::lock_guard lock(mutex_);
    ++generation_;
    latest_.reset();
    latestTerminal_ = false;
    hint_.reset();
  }

 private:
  // The focused element and its top-level window, as last seen; used only while the element is
  // still focused and its window still active.
  struct Focus {
    Element element;
    Element window;
  };
  // A depth-first search for the focused element of one active window, carried over from read
  // to read: the elements on the way down, each with its children and the next one to look at.
  struct Frame {
    std::vector<Element> children;
    std::size_t next = 0;
  };
  struct Search {
    Element window;
    bool started = false;
    std::vector<Frame> frames;
    int visited = 0;
  };

  // How often the reading thread takes in focus events while nobody asks it to read, so that
  // they never pile up.
  static constexpr auto kEventInterval = std::chrono::seconds(1);

  void run() {
    // Focus events reach this thread through a main context of its own.
    GMainContext* events = g_main_context_new();
    g_main_context_push_thread_default(events);
    loop(events);
    bus_.close();
    while (g_main_context_iteration(events, FALSE)) {
    }
    g_main_context_pop_thread_default(events);
    g_main_context_unref(events);
  }

  void loop(GMainContext* events) {
    std::unique_lock lock(mutex_);
    std::uint64_t seenGeneration = generation_;
    while (true) {
      wake_.wait_for(lock, kEventInterval, [this] { return stopping_ || requested_; });
      if (stopping_) return;
      lock.unlock();
      while (g_main_context_iteration(events, FALSE)) {
      }
      lock.lock();
      if (!requested_) continue;
      requested_ = false;
      const std::uint64_t generation = generation_;
      std::optional<Element> hint = std::exchange(hint_, std::nullopt);
      lock.unlock();
      if (generation != seenGeneration) {
        focus_.reset();
        search_.reset();
        givenUp_.clear();
        lastSelection_.reset();
        seenGeneration = generation;
      }
      std::optional<std::string> answer;
      terminal_ = false;
      try {
        answer = read(std::move(hint));
      } catch (...) {
        // Nothing escapes the thread: a read that failed saw no selection.
      }
      lock.lock();
      if (generation_ == generation) {
        latest_ = std::move(answer);
        latestTerminal_ = terminal_;
      }
    }
  }

  std::optional<std::string> read(std::optional<Element> hint) {
    if (!bus_.connect()) return std::nullopt;
    const auto focused = currentFocus(std::move(hint));
    if (!focused) return std::nullopt;
    // A password field's selection is a secret, never a candidate for polishing.
    const auto role = bus_.role(*focused);
    terminal_ = role == ATSPI_ROLE_TERMINAL;
    if (!role || *role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
    return selectedText(*focused);
  }

  // The selection's size comes first: a selection too long to polish is never read, and one that
  // is read gets the time its length needs. A selection read before, where it still is, is not
  // read again; one the application did not hand over is asked for again at the next read.
  std::optional<std::string> selectedText(const Element& element) {
    const auto range = bus_.selectionRange(element);
    if (!range) {
      lastSelection_.reset();
      return std::nullopt;
    }
    const Selection here{element, range->first, range->second};
    const bool seenBefore = lastSelection_ && lastSelection_->where == here;
    if (seenBefore && (lastSelection_->text || lastSelection_->tooLong)) {
      return lastSelection_->text;
    }
    const std::int64_t length = range->second - range->first;
    Read read{here, std::nullopt, length > kMaxSelectedChars};
    if (read.tooLong) {
      Logger::session().info(
          "SelectionMonitor: a selection of {} characters is longer than {}; not offered for "
          "polishing",
          static_cast<long long>(length), static_cast<long long>(kMaxSelectedChars));
    } else {
      read.text = bus_.text(element, range->first, range->second);
      if (!read.text && !seenBefore) {
        Logger::session().info(
            "SelectionMonitor: the application did not hand over its selection of {} characters",
            static_cast<long long>(length));
      }
    }
    lastSelection_ = read;
    return read.text;
  }

  bool stillFocused(const Focus& focus) {
    const auto element = bus_.states(focus.element);
    const auto window = bus_.states(focus.window);
    return element && window && has(*element, ATSPI_STATE_FOCUSED) &&
           has(*window, ATSPI_STATE_ACTIVE);
  }

  std::optional<Element> currentFocus(std::optional<Element> hint) {
    if (focus_ && stillFocused(*focus_)) return focus_->element;
    focus_.reset();
    if (hint) {
      // The focus moved: windows given up on may hold it now.
      givenUp_.clear();
      search_.reset();
      if (auto window = windowOf(*hint); window && !isOwnProcess(hint->bus)) {
        Focus candidate{*hint, *window};
        if (stillFocused(candidate)) {
          focus_ = std::move(candidate);
          return focus_->element;
        }
      }
    }
    std::optional<Element> window = activeWindow();
    if (!window) {
      search_.reset();
      return std::nullopt;
    }
    if (!search_ || search_->window != *window) {
      search_.emplace();
      search_->window = *window;
    }
    if (auto found = stepSearch()) {
      focus_ = Focus{*found, *window};
      search_.reset();
      return focus_->element;
    }
    return std::nullopt;
  }

  // The top-level window that holds `element`: the ancestor whose parent is its application.
  std::optional<Element> windowOf(const Element& element) {
    Element current = element;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      const auto parent = bus_.parent(current);
      if (!parent) return std::nullopt;
      if (parent->path == kRootPath) return current;
      current = *parent;
    }
    return std::nullopt;
  }

  // The first active top-level window of another application that has not been given up on.
  // Windows given up on are forgotten once they are no longer active.
  std::optional<Element> activeWindow() {
    std::vector<Element> stillGivenUp;
    std::optional<Element> chosen;
    for (const Element& app : bus_.children(Element{kRegistry, kRootPath})) {
      if (isOwnProcess(app.bus)) continue;
      for (Element& window : bus_.children(app)) {
        const auto states = bus_.states(window);
        if (!states || !has(*states, ATSPI_STATE_ACTIVE)) continue;
        if (std::find(givenUp_.begin(), givenUp_.end(), window) != givenUp_.end()) {
          stillGivenUp.push_back(std::move(window));
        } else if (!chosen) {
          chosen = std::move(window);
        }
      }
    }
    givenUp_ = std::move(stillGivenUp);
    return chosen;
  }

  // Depth first through showing elements, a bounded number per read. Returns the focused
  // element once found.
  std::optional<Element> stepSearch() {
    Search& search = *search_;
    for (int step = 0; step < kElementsPerRead && search.visited < kElementsPerWindow; ++step) {
      Element element;
      if (!search.started) {
        search.started = true;
        element = search.window;
      } else {
        if (!dropFinishedFrames(search)) break;
        Frame& frame = search.frames.back();
        element = std::move(frame.children[frame.next++]);
      }
      ++search.visited;
      const auto states = bus_.states(element);
      if (!states) continue;
      if (has(*states, ATSPI_STATE_FOCUSED)) return element;
      const bool isWindow = element == search.window;
      if (!isWindow && !has(*states, ATSPI_STATE_SHOWING)) continue;
      // Such a container (a long list, a table) holds its focus in itself, not in a child.
      if (has(*states, ATSPI_STATE_MANAGES_DESCENDANTS)) continue;
      if (static_cast<int>(search.frames.size()) >= kMaxDepth) continue;
      if (auto children = bus_.children(element); !children.empty()) {
        search.frames.push_back(Frame{std::move(children), 0});
      }
    }
    if (!dropFinishedFrames(search) || search.visited >= kElementsPerWindow) {
      givenUp_.push_back(search.window);
      search_.reset();
    }
    return std::nullopt;
  }

  // Closes the elements whose children have all been looked at; false when none is left open
  // (the search has looked at every element it could reach).
  static bool dropFinishedFrames(Search& search) {
    while (!search.frames.empty() &&
           search.frames.back().next >= search.frames.back().children.size()) {
      search.frames.pop_back();
    }
    return !search.started || !search.frames.empty();
  }

  // Our own windows are never the target: they answer on the main thread, which is ours.
  bool isOwnProcess(const std::string& bus) {
    auto known = pidByBus_.find(bus);
    if (known == pidByBus_.end()) {
      const auto pid = bus_.processId(bus);
      if (!pid) return false;
      // A bus never hands a unique name out twice; the map only grows by applications started
      // while the reader runs.
      known = pidByBus_.emplace(bus, *pid).first;
    }
    return known->second == static_cast<std::uint32_t>(getpid());
  }

  // Where a selection was, and what was read there (nothing when it was not read).
  struct Selection {
    Element element;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const Selection&) const = default;
  };
  struct Read {
    Selection where;
    std::optional<std::string> text;
    bool tooLong = false;
  };

  // Reading thread only.
  AccessibilityBus bus_;
  std::optional<Read> lastSelection_;
  std::optional<Focus> focus_;
  std::optional<Search> search_;
  std::vector<Element> givenUp_;
  std::map<std::string, std::uint32_t> pidByBus_;
  bool terminal_ = false;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool requested_ = false;
  std::uint64_t generation_ = 0;
  std::optional<Element> hint_;
  std::optional<std::string> latest_;
  bool latestTerminal_ = false;
  std::thread thread_;
};

class AtspiAccessibility final : public Accessibility,
                                 public std::enable_shared_from_this<AtspiAccessibility> {
 public:
  ~AtspiAccessibility() override {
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
    if (!reader_) reader_ = std::make_unique<FocusReader>();
    return reader_->poll();
  }

  bool focusIsTerminal() override { return reader_ && reader_->terminalFocused(); }

  Subscription observeTrust(std::function<void()> changed) override {
    ensureWatching();
    return trustObservers_.add(std::move(changed));
  }

 private:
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
    if (!trusted && reader_) reader_->forget();
    trustObservers_.notify();
  }

  std::unique_ptr<FocusReader> reader_;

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
