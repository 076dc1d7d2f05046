#include <gtest/gtest.h>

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
}

TEST(Unicode, WordCharacters) {
  EXPECT_TRUE(is_word_char(U'a'));
  EXPECT_TRUE(is_word_char(U'\u4F7F'));
  EXPECT_TRUE(is_word_char(U'7'));
  EXPECT_TRUE(is_word_char(U'_'));
  EXPECT_FALSE(is_word_char(U'/'));
  EXPECT_FALSE(is_word_char(U' '));
}

}  // namespace
}  // namespace vq::text
