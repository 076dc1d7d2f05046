#pragma once

// A synthetic keystroke into whatever application has the keyboard focus (the paste and copy
// keys, which the clipboard layer posts with its offers). Key codes and flags are named as the
// shell names them (virtual key 9 = V, 8 = C, 114 = the Insert key's position; the Command and
// Shift flags); Linux/xtest_keys maps them onto the local keyboard: Command becomes Control.

#include <cstdint>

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

}  // namespace vqapp
