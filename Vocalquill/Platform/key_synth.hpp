#pragma once

// Synthetic keystrokes into whatever application has the keyboard focus. Key codes and flags
// are named as the shell names them (virtual key 9 = V, 8 = C, 114 = the Insert key's position;
// the Command and Shift flags); the implementation maps them onto the local keyboard.

#include <cstdint>
#include <memory>

namespace vqapp {

inline constexpr std::uint16_t kKeyCodeC = 8;
inline constexpr std::uint16_t kKeyCodeV = 9;
inline constexpr std::uint16_t kKeyCodeInsert = 114;
inline constexpr std::uint64_t kCommandFlag = 0x100000;
inline constexpr std::uint64_t kShiftFlag = 0x20000;

struct Keystroke {
  std::uint16_t keyCode = 0;
  std::uint64_t flags = 0;
  bool operator==(const Keystroke&) const = default;
};

class KeySynth {
 public:
  virtual ~KeySynth() = default;
  // Posts key-down then key-up of `keystroke.keyCode` with exactly `keystroke.flags` held, no
  // matter which modifiers the user physically holds. A keystroke that cannot be posted is
  // dropped silently.
  virtual void post(Keystroke keystroke) = 0;
};

// XTest on the X display of $DISPLAY. The Command flag becomes Control (Ctrl+V pastes and Ctrl+C
// copies on Linux desktops), the Shift flag Shift. Modifiers the user holds, the right Super key
// that triggered dictation among them, are released for the keystroke and pressed again
// afterwards. Without an X display (Wayland, offscreen) nothing is posted.
class XTestKeySynth final : public KeySynth {
 public:
  XTestKeySynth();
  ~XTestKeySynth() override;
  XTestKeySynth(const XTestKeySynth&) = delete;
  XTestKeySynth& operator=(const XTestKeySynth&) = delete;
  void post(Keystroke keystroke) override;

 private:
  struct Display;
  std::unique_ptr<Display> display_;
};

}  // namespace vqapp
