#include "core/text/utf8.hpp"

#include <bit>
#include <cstring>

namespace vq::text {

char32_t decode_at(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t c;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + len > s.size()) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return c;
}

std::optional<char32_t> decode_before(std::string_view s, std::size_t& end) {
  if (end == 0) return std::nullopt;
  // Step back over at most three continuation bytes to a lead byte, then check that the
  // sequence decoded from there ends exactly at `end`.
  std::size_t start = end - 1;
  std::size_t steps = 0;
  while (start > 0 && steps < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
    ++steps;
  }
  std::size_t pos = start;
  char32_t c = decode_at(s, pos);
  if (pos == end && !(c == kReplacement && pos - start == 1 &&
                      static_cast<unsigned char>(s[start]) >= 0x80)) {
    end = start;
    return c;
  }
  end -= 1;
  return kReplacement;
}

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t load8(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// Four bytes with the first in the lowest eight bits, whatever the machine's byte order.
std::uint32_t load4(const unsigned char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, 4);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

// Length of the well-formed sequence that starts the four bytes `w` (first byte lowest), or 0.
// The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
std::size_t sequence_length(std::uint32_t w) {
  const std::uint32_t b0 = w & 0xFF;
  const std::uint32_t b1 = (w >> 8) & 0xFF;
  if ((w & 0xC0C0F0) == 0x8080E0) {  // three bytes: most of CJK text
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F)) return 0;
    return 3;
  }
  if (b0 < 0x80) return 1;
  if ((w & 0xC0E0) == 0x80C0) return b0 >= 0xC2 ? 2 : 0;
  if ((w & 0xC0C0C0F8) == 0x808080F0) {
    if (b0 > 0xF4 || (b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

bool is_valid(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i + 4 <= n) {
    // Runs of ASCII, the bulk of most texts, sixteen bytes at a time.
    while (i + 16 <= n && ((load8(p + i) | load8(p + i + 8)) & kHighBits) == 0) i += 16;
    // Then one whole sequence at a time from a four-byte load, until the next stretch of ASCII.
    while (i + 4 <= n) {
      const std::size_t length = sequence_length(load4(p + i));
      if (length == 0) return false;
      i += length;
      if (length == 1 && i + 16 <= n && (load8(p + i) & kHighBits) == 0) break;
    }
  }
  // The last few bytes, padded with zeros, which no sequence can take for continuation bytes.
  if (i < n) {
    unsigned char tail[8] = {};
    std::memcpy(tail, p + i, n - i);
    std::size_t j = 0;
    while (j < n - i) {
      const std::size_t length = sequence_length(load4(tail + j));
      if (length == 0) return false;
      j += length;
    }
  }
  return true;
}

std::size_t scalar_count(std::string_view s) {
  std::size_t pos = 0, n = 0;
  while (pos < s.size()) {
    decode_at(s, pos);
    ++n;
  }
  return n;
}

std::size_t byte_offset_of_scalar(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  while (n > 0 && pos < s.size()) {
    decode_at(s, pos);
    --n;
  }
  return pos;
}

std::string_view first_scalars(std::string_view s, std::size_t n) {
  return s.substr(0, byte_offset_of_scalar(s, n));
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string sanitize(std::string_view s) {
  if (is_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t before = pos;
    const char32_t c = decode_at(s, pos);
    if (c == kReplacement && pos - before == 1) {
      append_utf8(out, kReplacement);
    } else {
      out.append(s.substr(before, pos - before));
    }
  }
  return out;
}

}  // namespace vq::text
