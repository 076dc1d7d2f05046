#pragma once

// Contract version and item checksums, computed at compile time from interface.def. The core
// reports them and the shell expects them, so both halves built from the same description agree.

#include <cstdint>
#include <string_view>

namespace vq::ffi {

inline constexpr std::uint32_t kContractVersion = 30;

// FNV-1a over the canonical signature, folded to 16 bits.
constexpr std::uint16_t checksum_of(std::string_view signature) {
  std::uint32_t h = 2166136261u;
  for (char c : signature) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 16777619u;
  }
  return static_cast<std::uint16_t>((h >> 16) ^ (h & 0xFFFFu));
}

}  // namespace vq::ffi
