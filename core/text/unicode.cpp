#include "core/text/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/text/utf8.hpp"

namespace vq::text {

bool is_white_space(char32_t c) {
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
  const auto cp = static_cast<UChar32>(c);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_charType(cp) == U_NON_SPACING_MARK ||
         u_charType(cp) == U_ENCLOSING_MARK || u_charType(cp) == U_COMBINING_SPACING_MARK ||
         u_charType(cp) == U_DECIMAL_DIGIT_NUMBER || u_charType(cp) == U_CONNECTOR_PUNCTUATION;
}

std::string to_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace vq::text
