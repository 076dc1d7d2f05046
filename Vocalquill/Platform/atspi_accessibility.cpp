#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <cstring>

#include "Vocalquill/Platform/accessibility.hpp"

namespace vqapp {
namespace {

// Milliseconds any one accessibility round trip may take: a poll runs five times a second on
// the main thread.
constexpr int kCallTimeoutMs = 200;
constexpr int kStartupTimeoutMs = 1000;

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// org.a11y.Status.IsEnabled on the session bus's accessibility service.
bool accessibilityBusEnabled() {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get(DBUS_BUS_SESSION, &error);  // shared; not closed
  if (bus == nullptr) {
    dbus_error_free(&error);
    return false;
  }
  Message call(dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                            "org.freedesktop.DBus.Properties", "Get"));
  if (!call) {
    dbus_connection_unref(bus);
    return false;
  }
  const char* iface = "org.a11y.Status";
  const char* prop = "IsEnabled";
  dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &prop,
                           DBUS_TYPE_INVALID);
  Message reply(dbus_connection_send_with_reply_and_block(bus, call.get(), kCallTimeoutMs, &error));
  dbus_connection_unref(bus);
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

class AtspiAccessibility final : public Accessibility,
                                 public std::enable_shared_from_this<AtspiAccessibility> {
 public:
  ~AtspiAccessibility() override {
    if (listener_) {
      atspi_event_listener_deregister(listener_.get(), "object:state-changed:focused", nullptr);
    }
  }

  bool isProcessTrusted(bool /*prompt*/) override {
    // Linux has no per-process grant to ask for: the desktop's accessibility switch decides.
    return accessibilityBusEnabled();
  }

  std::optional<std::string> focusedSelectedText() override {
    if (!ensureListening() || !focused_) return std::nullopt;
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(focused_.get(), &error);
    if (error != nullptr) {
      g_error_free(error);
      return std::nullopt;
    }
    // A password field's selection is a secret, never a candidate for polishing.
    if (role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
    GRef<AtspiText> text(atspi_accessible_get_text_iface(focused_.get()));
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

 private:
  bool ensureListening() {
    if (listener_) return true;
    if (attempted_) return false;
    attempted_ = true;
    const int init = atspi_init();
    if (init != 0 && init != 1) return false;
    atspi_set_timeout(kCallTimeoutMs, kStartupTimeoutMs);
    listener_.reset(atspi_event_listener_new(&AtspiAccessibility::onFocus, this, nullptr));
    GError* error = nullptr;
    if (!atspi_event_listener_register(listener_.get(), "object:state-changed:focused", &error)) {
      if (error != nullptr) g_error_free(error);
      listener_.reset();
      return false;
    }
    return true;
  }

  static void onFocus(AtspiEvent* event, void* user) {
    auto* self = static_cast<AtspiAccessibility*>(user);
    if (event != nullptr && event->source != nullptr && event->detail1 == 1) {
      self->focused_.reset(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
    }
    if (event != nullptr) g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  GRef<AtspiEventListener> listener_;
  GRef<AtspiAccessible> focused_;
  bool attempted_ = false;
};

}  // namespace

std::shared_ptr<Accessibility> makeAtspiAccessibility() {
  return std::make_shared<AtspiAccessibility>();
}

}  // namespace vqapp
