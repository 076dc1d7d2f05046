/*
 * Holds one connection to the accessibility bus and turns its replies into plain values: states,
 * children, roles, parents, selections and text. A caller runs connect() first, which also
 * subscribes to focus changes and registers for them; the queries then go through call(), which
 * blocks until a reply or the time-out and gives null without a connection. Focus news takes the
 * other way: the bus signal reaches onStateChanged, which filters it and hands the element to
 * `onFocus_`. close() ends both, and connect() runs it before opening a new connection.
 */
#include "Vocalquill/Platform/Linux/atspi_bus.hpp"

#include <algorithm>
#include <string_view>

namespace vqapp::atspi {
namespace {

// A bound on what one element reports.
constexpr std::size_t kMaxChildren = 512;
// The application hands a selection's text over in one call that takes longer the longer the
// text, so that call may take the usual time-out and a millisecond for every this many characters
// more.
constexpr std::int64_t kCharsPerExtraMs = 50;

}  // namespace

// An open connection is kept, so calling this again is cheap. One that the bus has closed is
// replaced, and followFocus runs again because the subscription and the registration belong to the
// old connection. The result tells only whether there is a connection, not whether the registry
// took the focus request.
bool AccessibilityBus::connect() {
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

// Unsubscribing needs the connection, so it comes before the reset. Clearing the id lets close()
// run twice, or before any connect().
void AccessibilityBus::close() {
  if (connection_ && focusSubscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(connection_.get(), focusSubscription_);
  }
  focusSubscription_ = 0;
  connection_.reset();
}

// None when the call fails, the reply is too short or the element is defunct, so a caller never
// sees the states of a dead element.
std::optional<std::uint64_t> AccessibilityBus::states(const Element& element) {
  Variant reply = call(element, kAccessibleInterface, "GetState", nullptr, "(au)");
  if (!reply) return std::nullopt;
  Variant words(g_variant_get_child_value(reply.get(), 0));
  gsize count = 0;
  const auto* values =
      static_cast<const guint32*>(g_variant_get_fixed_array(words.get(), &count, sizeof(guint32)));
  if (count < 2) return std::nullopt;
  // The states come as two 32-bit words, low word first: state 35 is bit 3 of the second word and
  // becomes bit 35 here.
  const std::uint64_t bits = values[0] | (static_cast<std::uint64_t>(values[1]) << 32);
  if (has(bits, ATSPI_STATE_DEFUNCT)) return std::nullopt;
  return bits;
}

std::vector<Element> AccessibilityBus::children(const Element& element) {
  std::vector<Element> result;
  Variant reply = call(element, kAccessibleInterface, "GetChildren", nullptr, "(a(so))");
  if (!reply) return result;
  Variant list(g_variant_get_child_value(reply.get(), 0));
  const gsize count = std::min<gsize>(g_variant_n_children(list.get()), kMaxChildren);
  for (gsize i = 0; i < count; ++i) {
    const char* bus = nullptr;
    const char* path = nullptr;
    // "&s" and "&o" lend pointers into `list` rather than copies, so `list` has to outlive their
    // use.
    g_variant_get_child(list.get(), i, "(&s&o)", &bus, &path);
    Element child{bus, path};
    if (child.valid()) result.push_back(std::move(child));
  }
  return result;
}

std::optional<std::uint32_t> AccessibilityBus::role(const Element& element) {
  Variant reply = call(element, kAccessibleInterface, "GetRole", nullptr, "(u)");
  if (!reply) return std::nullopt;
  guint32 value = 0;
  g_variant_get(reply.get(), "(u)", &value);
  return value;
}

std::optional<Element> AccessibilityBus::parent(const Element& element) {
  Variant reply = call(element, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", kAccessibleInterface, "Parent"), "(v)");
  if (!reply) return std::nullopt;
  Variant value;
  {
    // "v" hands over a new reference, which `value` takes and releases.
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    value.reset(inner);
  }
  // call() has checked only that the reply is a variant, not what is inside it; unpacking another
  // type as a pair would fail.
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(so)"))) return std::nullopt;
  const char* bus = nullptr;
  const char* path = nullptr;
  g_variant_get(value.get(), "(&s&o)", &bus, &path);
  Element result{bus, path};
  if (!result.valid()) return std::nullopt;
  return result;
}

// Asks the bus daemon itself, over this connection, so `bus` has to be a name on the accessibility
// bus and not on the session bus.
std::optional<std::uint32_t> AccessibilityBus::processId(const std::string& bus) {
  Variant reply =
      call(Element{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
           "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), "(u)");
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return pid;
}

std::optional<std::pair<std::int64_t, std::int64_t>> AccessibilityBus::selectionRange(
    const Element& element) {
  const auto range = answeredSelection(element);
  if (!range || range->first == range->second) return std::nullopt;
  return range;
}

// Keeps two cases apart that selectionRange merges: none means that a call failed, while {0, 0}
// means that the element answered and has nothing selected. Only the first selection is read.
std::optional<std::pair<std::int64_t, std::int64_t>> AccessibilityBus::answeredSelection(
    const Element& element) {
  const std::pair<std::int64_t, std::int64_t> none{0, 0};
  Variant count = call(element, kTextInterface, "GetNSelections", nullptr, "(i)");
  if (!count) return std::nullopt;
  gint32 selections = 0;
  g_variant_get(count.get(), "(i)", &selections);
  if (selections <= 0) return none;
  Variant range = call(element, kTextInterface, "GetSelection", g_variant_new("(i)", 0), "(ii)");
  if (!range) return std::nullopt;
  gint32 start = 0;
  gint32 end = 0;
  g_variant_get(range.get(), "(ii)", &start, &end);
  // A selection may be reported backwards: (9, 4) becomes (4, 9). The check for a negative start
  // follows the swap, so it sees the smaller offset.
  if (start > end) std::swap(start, end);
  if (start < 0 || start == end) return none;
  return std::make_pair(std::int64_t{start}, std::int64_t{end});
}

std::optional<std::string> AccessibilityBus::text(const Element& element, std::int64_t start,
                                                  std::int64_t end) {
  // A range of 5000 characters adds 100 ms to the usual time-out; one under 50 adds nothing.
  const auto timeoutMs = kCallTimeoutMs + static_cast<int>((end - start) / kCharsPerExtraMs);
  Variant text = call(element, kTextInterface, "GetText",
                      g_variant_new("(ii)", static_cast<gint32>(start), static_cast<gint32>(end)),
                      "(s)", timeoutMs);
  if (!text) return std::nullopt;
  const char* chars = nullptr;
  g_variant_get(text.get(), "(&s)", &chars);
  // Empty text counts as no text, so a returned string holds at least one byte.
  if (chars == nullptr || *chars == '\0') return std::nullopt;
  return std::string(chars);
}

// GDBus delivers the signal in the main context that was the thread's default when connect() ran,
// so that context has to be iterated for focus events to arrive. The handler gets a bare `this`,
// valid only while the object lives.
void AccessibilityBus::followFocus() {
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

void AccessibilityBus::onStateChanged(GDBusConnection*, const gchar* sender, const gchar* path,
                                      const gchar*, const gchar*, GVariant* parameters,
                                      gpointer data) {
  auto* self = static_cast<AccessibilityBus*>(data);
  // A signal's body, unlike a reply in call(), has had no type check, so its shape is tested
  // before anything is unpacked.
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

// Null stands for every failure alike: no connection, a malformed name or path, an error, a
// time-out, or a reply that is not of `replyType`. Callers can therefore unpack a non-null reply
// with the matching format unchecked. No service is started just to answer.
Variant AccessibilityBus::call(const Element& element, const char* interface, const char* method,
                               GVariant* arguments, const char* replyType, int timeoutMs) {
  if (!connection_ || !g_dbus_is_name(element.bus.c_str()) ||
      !g_variant_is_object_path(element.path.c_str())) {
    // `arguments` arrives as a floating reference that the D-Bus call would consume. Returning
    // before that call, it is sunk and released here, or it would leak.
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

}  // namespace vqapp::atspi
