#pragma once

// Unicode character properties and case mapping through ICU, independent of the process locale.

#include <string>
#include <string_view>

namespace vq::text {

// The Unicode White_Space property (U+3000 included; U+200B and U+FEFF are not white space).
bool is_white_space(char32_t c);

// `s` without White_Space scalars at either end.
std::string_view trim(std::string_view s);

// What a word is made of: letters and decimal digits of every script, combining marks and
// connector punctuation ("_"), by general category (L*, M*, Nd, Pc).
bool is_word_char(char32_t c);

// Full lower-casing with the root locale.
std::string to_lower(std::string_view s);
// The same into `out` (replacing its content), reusing its storage.
void to_lower_into(std::string_view s, std::string& out);

}  // namespace vq::text
