#pragma once

// UTF-8 helpers that count and cut in Unicode scalar values and never read past the end of
// their input, whatever bytes it holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar at `pos` and advances `pos` past it. An ill-formed sequence yields
// U+FFFD and advances by one byte (the maximal-subpart rule is not needed here).
char32_t decode_at(std::string_view s, std::size_t& pos);

// Decodes the scalar that ends right before `end` and moves `end` back to its first byte.
// Returns nullopt at the start of the text.
std::optional<char32_t> decode_before(std::string_view s, std::size_t& end);

bool is_valid(std::string_view s);

// Number of scalar values (each ill-formed byte counts as one).
std::size_t scalar_count(std::string_view s);

// The first `n` scalar values of `s` (all of it when shorter).
std::string_view first_scalars(std::string_view s, std::size_t n);

// Byte offset of the scalar with index `n` (s.size() when there are fewer).
std::size_t byte_offset_of_scalar(std::string_view s, std::size_t n);

void append_utf8(std::string& out, char32_t c);

// Valid UTF-8 copy of `s`, every ill-formed byte replaced by U+FFFD.
std::string sanitize(std::string_view s);

}  // namespace vq::text
