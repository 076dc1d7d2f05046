#include "ffi/vocalquill-ffi/codec.hpp"

namespace vq::ffi {

// Describes the first ill-formed sequence the way the core's callers know it: its length when
// it is known to be invalid, "incomplete" when the text ends inside it.
std::optional<std::string> utf8_error(std::string_view s) {
  if (text::is_valid(s)) return std::nullopt;  // the common case, words at a time
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto invalid = [&](std::size_t len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, i);
  };
  auto incomplete = [&] { return fmt::format("incomplete utf-8 byte sequence from index {}", i); };
  auto cont = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (width == 0) return invalid(1);
    if (i + 1 >= n) return incomplete();
    unsigned char c1 = p[i + 1];
    bool ok1 = width == 2   ? cont(c1)
               : b == 0xE0  ? (c1 >= 0xA0 && c1 <= 0xBF)
               : b == 0xED  ? (c1 >= 0x80 && c1 <= 0x9F)
               : b == 0xF0  ? (c1 >= 0x90 && c1 <= 0xBF)
               : b == 0xF4  ? (c1 >= 0x80 && c1 <= 0x8F)
                            : cont(c1);
    if (!ok1) return invalid(1);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete();
      if (!cont(p[i + k])) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace vq::ffi
