#pragma once

// The desktop's accessibility switch (org.a11y.Status.IsEnabled) and the address of the
// accessibility bus, both held by the session bus's accessibility service (org.a11y.Bus).

#include <optional>
#include <string>

namespace vqapp::atspi {

// Milliseconds any one accessibility round trip may take.
inline constexpr int kCallTimeoutMs = 200;

// The session bus's accessibility service and the interface of its switch.
inline constexpr const char* kStatusInterface = "org.a11y.Status";
inline constexpr const char* kBusService = "org.a11y.Bus";
inline constexpr const char* kBusPath = "/org/a11y/bus";

// org.a11y.Status.IsEnabled on the session bus's accessibility service; false when it cannot
// be read.
bool accessibilityBusEnabled();

// Sets org.a11y.Status.IsEnabled to true, as a screen reader does. Returns why that failed, or
// nothing when the service took the value.
std::optional<std::string> enableAccessibilityBus();

// The address of the accessibility bus, from the session bus's accessibility service.
std::optional<std::string> accessibilityBusAddress();

}  // namespace vqapp::atspi
