#include <gio/gio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Vocalquill/Platform/Linux/atspi_bus.hpp"
#include "Vocalquill/Platform/Linux/atspi_focus_reader.hpp"
#include "Vocalquill/Platform/Linux/atspi_switch.hpp"
#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/accessibility.hpp"

namespace vqapp {
namespace atspi {
namespace {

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

  std::optional<std::string> focusedSelectedText() override { return reader().poll(); }

  bool focusIsTerminal() override {
    std::lock_guard lock(readerMutex_);
    return reader_ && reader_->terminalFocused();
  }

  void readSelectionPlace(std::function<void(SelectionPlace)> answer) override {
    reader().readPlace(std::move(answer));
  }

  void findApplication(std::uint32_t pid, std::function<void(bool)> answer) override {
    reader().findApplication(pid, std::move(answer));
  }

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
    if (!trusted) {
      std::lock_guard lock(readerMutex_);
      if (reader_) reader_->forget();
    }
    trustObservers_.notify();
  }

  // The reading thread, started at the first use; select-and-polish's reads come from its own
  // queue, the monitor's polls from the main thread.
  FocusReader& reader() {
    std::lock_guard lock(readerMutex_);
    if (!reader_) reader_ = std::make_unique<FocusReader>();
    return *reader_;
  }

  std::mutex readerMutex_;
  std::unique_ptr<FocusReader> reader_;

  bool watchAttempted_ = false;
  GRef<GDBusConnection> watch_;
  std::vector<guint> watchIds_;
  bool lastTrusted_ = false;
  ObserverList<> trustObservers_;
};

}  // namespace
}  // namespace atspi

std::shared_ptr<Accessibility> makeAtspiAccessibility() {
  return std::make_shared<atspi::AtspiAccessibility>();
}

}  // namespace vqapp
