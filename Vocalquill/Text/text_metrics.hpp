#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vqapp {

// Whether `bytes` is well-formed UTF-8 (no overlongs, surrogates or truncated sequences).
bool isValidUtf8(std::string_view bytes);
// User-perceived characters (extended grapheme clusters) of UTF-8 text.
std::size_t graphemeCount(std::string_view utf8);
// Full Unicode lower-casing in the root locale (the same in every user locale).
std::string lowercased(std::string_view utf8);

}  // namespace vqapp
