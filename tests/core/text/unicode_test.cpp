#include <gtest/gtest.h>

#include <cstdint>
#include <ios>

#include "core/text/unicode.hpp"

namespace vq::text {
namespace {

TEST(Unicode, TrimUsesTheWhiteSpaceProperty) {
  EXPECT_EQ(trim("\xE3\x80\x80 hi\t\n\xE3\x80\x80"), "hi");       // U+3000 is trimmed
  EXPECT_EQ(trim("\xE2\x80\x8Bhi"), "\xE2\x80\x8Bhi");            // U+200B is not
  EXPECT_EQ(trim("\xEF\xBB\xBFhi"), "\xEF\xBB\xBFhi");            // U+FEFF is not
  EXPECT_EQ(trim("\xC2\x85hi\xC2\xA0"), "hi");                    // NEL and NBSP are
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(Unicode, LowerCasingIgnoresTheProcessLocale) {
  EXPECT_EQ(to_lower("TCP/IP \xC3\x84"), "tcp/ip \xC3\xA4");
  EXPECT_EQ(to_lower("I"), "i");  // not the Turkish dotless i
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // final sigma
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // İ maps to two scalars
  EXPECT_EQ(to_lower("ASCII Only_42"), "ascii only_42");
}

TEST(Unicode, WordCharacters) {
  const struct {
    char32_t c;
    bool word;
  } cases[] = {
      {U'a', true},        {U'Z', true},       {U'\u4F7F', true},  // 使 (Lo)
      {U'7', true},        {U'\u0660', true},  // Arabic-Indic zero (Nd)
      {U'_', true},        {U'\uFF3F', true},  // full-width low line (Pc)
      {U'\u0301', true},   {U'\u0903', true},  {U'\u20DD', true},  // Mn, Mc, Me
      {U'\u02B0', true},   // modifier letter (Lm)
      {U'/', false},       {U' ', false},      {U'-', false},      {U'\u3001', false},  // 、
      {U'\u2160', false},  // Roman numeral one (Nl): alphabetic, but no letter or digit
      {U'\u24B6', false},  // circled A (So): alphabetic, but no letter
      {U'\u00B2', false},  // superscript two (No)
      {U'\u200D', false},  // zero-width joiner (Cf)
      {U'\uFFFD', false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_word_char(c.c), c.word) << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

}  // namespace
}  // namespace vq::text
