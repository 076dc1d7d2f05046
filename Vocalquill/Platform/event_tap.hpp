#pragma once

// A system-wide listener for modifier-key changes. It only observes: every keyboard event
// reaches the focused application unchanged whatever the listener does.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vqapp {

// The right Command key (right Super on Linux) and the Command flag (either Super key down).
inline constexpr std::uint16_t kRightCommandKeyCode = 54;
inline constexpr std::uint16_t kLeftCommandKeyCode = 55;
inline constexpr std::uint64_t kCommandFlagMask = 0x100000;

struct ModifierEvent {
  std::uint16_t keyCode = 0;
  std::uint64_t flags = 0;  // modifier flags after the change
};

// Why a tap could not start, for the person at the keyboard: what is missing on this desktop,
// and what they can do about it. Each is a sentence without its final full stop.
struct EventTapFailure {
  std::string reason;
  std::string remedy;
  bool operator==(const EventTapFailure&) const = default;
};

class EventTap {
 public:
  using Handler = std::function<void(const ModifierEvent&)>;
  virtual ~EventTap() = default;
  // Installs the tap; the handler then runs on the main thread for each event. False when the
  // tap could not be created.
  virtual bool start(Handler handler) = 0;
  virtual void stop() = 0;
  // Why the last start failed; none after a start that succeeded, or when the tap cannot tell.
  virtual std::optional<EventTapFailure> failure() const { return std::nullopt; }
};

}  // namespace vqapp
