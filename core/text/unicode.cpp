#include "core/text/unicode.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/text/utf8.hpp"

namespace vq::text {

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (!is_white_space(decode_at(s, next))) break;
    start = next;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t prev = end;
    auto c = decode_before(s, prev);
    if (!c || !is_white_space(*c)) break;
    end = prev;
  }
  return s.substr(start, end - start);
}

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  // Letters, marks, decimal digits and connector punctuation by general category. The Alphabetic
  // property would also admit letter numbers and circled letters, which are no word characters.
  constexpr std::uint32_t kWordCategories = U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kWordCategories) != 0;
}

std::string to_lower(std::string_view s) {
  std::string out;
  to_lower_into(s, out);
  return out;
}

void to_lower_into(std::string_view s, std::string& out) {
  // ASCII text lower-cases byte for byte under the root locale; skip the round trip through UTF-16.
  if (std::all_of(s.begin(), s.end(),
                  [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
    out.assign(s);
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return;
  }
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  out.clear();
  u.toUTF8String(out);
}

}  // namespace vq::text
