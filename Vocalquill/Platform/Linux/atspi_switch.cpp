/*
 * Each call here is one blocking round trip: it takes the session bus connection, builds a method
 * call, sends it with a time limit and unpacks the reply. Reading and setting the switch go
 * through the standard D-Bus properties interface, while the address comes from a method of the
 * service itself. Nothing is kept between calls, so every answer is fresh, and the calling thread
 * waits until the reply or the time limit.
 */
#include "Vocalquill/Platform/Linux/atspi_switch.hpp"

#include <dbus/dbus.h>

#include <memory>

namespace vqapp::atspi {
namespace {

// For the address request, five times the usual 200 ms: a D-Bus call may first have to start the
// service it is sent to.
constexpr int kStartupTimeoutMs = 1000;
// Turning the switch on may make the bus service write the desktop's settings first.
constexpr int kEnableTimeoutMs = 1000;

struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Drops one reference and does not close the connection: libdbus shares it with the rest of the
// process, and a shared connection must not be closed by its users.
struct ConnectionUnref {
  void operator()(DBusConnection* c) const { dbus_connection_unref(c); }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionUnref>;

// A D-Bus failure as a reason a person can act on. Only the error's name is used: its message
// is the other side's text.
std::string refusalReason(const DBusError& error) {
  // Copied into a string of its own, so the reason stays valid after the caller frees the error.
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
    // Only a failed call fills the error in, so the success path has nothing to free.
    dbus_error_free(&error);
  }
  return bus;
}

}  // namespace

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
  // A property's value arrives wrapped in a variant, so the boolean is one level down. A reply
  // without arguments already fails at the init.
  if (!dbus_message_iter_init(reply.get(), &iter) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) {
    return false;
  }
  DBusMessageIter variant;
  dbus_message_iter_recurse(&iter, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN) return false;
  // libdbus writes a dbus_bool_t, which is wider than a C++ bool; reading straight into a bool
  // would overwrite its neighbours.
  dbus_bool_t enabled = FALSE;
  dbus_message_iter_get_basic(&variant, &enabled);
  return enabled != FALSE;
}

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
  // The order is fixed by the Set method: interface, property, then the value in a variant, which
  // gives the signature "ssv".
  if (!dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &iface) ||
      !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &prop) ||
      !dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, DBUS_TYPE_BOOLEAN_AS_STRING,
                                        &variant)) {
    return std::string("out of memory");
  }
  if (!dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &on)) {
    // An opened container must be closed or abandoned before its message is released.
    dbus_message_iter_abandon_container(&args, &variant);
    return std::string("out of memory");
  }
  if (!dbus_message_iter_close_container(&args, &variant)) return std::string("out of memory");
  DBusError error;
  dbus_error_init(&error);
  Message reply(
      dbus_connection_send_with_reply_and_block(bus.get(), call.get(), kEnableTimeoutMs, &error));
  // An error reply from the service also ends up here, as a null reply with the error filled in.
  // Any other reply counts as success; its content is not looked at.
  if (!reply) {
    reason = refusalReason(error);
    dbus_error_free(&error);
    return reason;
  }
  return std::nullopt;
}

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
  // The address points into the reply's own memory, so it is copied into the returned string
  // before the reply is released. An empty address counts as none.
  if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) ||
      address == nullptr || *address == '\0') {
    return std::nullopt;
  }
  return std::string(address);
}

}  // namespace vqapp::atspi
