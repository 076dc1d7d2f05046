#pragma once

// The accessibility bus as the focus reader talks to it: the elements it names, and the calls of
// the accessibility protocol on a connection of our own.

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Vocalquill/Platform/Linux/atspi_switch.hpp"

namespace vqapp::atspi {

// The accessibility bus's own names.
inline constexpr const char* kRegistry = "org.a11y.atspi.Registry";
inline constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* kNullPath = "/org/a11y/atspi/null";
inline constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
inline constexpr const char* kTextInterface = "org.a11y.atspi.Text";
inline constexpr const char* kRegistryPath = "/org/a11y/atspi/registry";
inline constexpr const char* kRegistryInterface = "org.a11y.atspi.Registry";
inline constexpr const char* kObjectEvents = "org.a11y.atspi.Event.Object";
inline constexpr const char* kFocusEvent = "object:state-changed:focused";

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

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

inline bool has(std::uint64_t states, AtspiStateType state) {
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

  bool connect();
  void close();

  // The element's states as the bit set of AtspiStateType; none for an element that is gone.
  std::optional<std::uint64_t> states(const Element& element);
  std::vector<Element> children(const Element& element);
  std::optional<std::uint32_t> role(const Element& element);
  std::optional<Element> parent(const Element& element);
  std::optional<std::uint32_t> processId(const std::string& bus);
  // The offsets of the element's first selection, start before end; none without a selection.
  std::optional<std::pair<std::int64_t, std::int64_t>> selectionRange(const Element& element);
  // The same, told apart from no answer: none when the element did not answer; an empty range
  // when it has no selection.
  std::optional<std::pair<std::int64_t, std::int64_t>> answeredSelection(const Element& element);
  // The element's text between two offsets, with a time-out that fits its length; none when
  // the application does not hand it over in that time.
  std::optional<std::string> text(const Element& element, std::int64_t start, std::int64_t end);

 private:
  void followFocus();
  static void onStateChanged(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                             const gchar*, GVariant* parameters, gpointer data);
  // `arguments` is floating and consumed. Names and paths come from other applications, and
  // GDBus takes only well-formed ones.
  Variant call(const Element& element, const char* interface, const char* method,
               GVariant* arguments, const char* replyType, int timeoutMs = kCallTimeoutMs);

  std::function<void(Element)> onFocus_;
  GRef<GDBusConnection> connection_;
  guint focusSubscription_ = 0;
};

}  // namespace vqapp::atspi
