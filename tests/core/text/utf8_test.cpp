#include <gtest/gtest.h>

#include <string>

#include "core/text/utf8.hpp"
#include "tests/support/utf8_cases.hpp"

namespace vq::text {
namespace {

TEST(Utf8, CountsAndCutsInScalarValues) {
  const std::string s = "a\xE4\xBD\xA0\xF0\x9F\x98\x80z";  // a, 你, 😀, z
  EXPECT_EQ(scalar_count(s), 4u);
  EXPECT_EQ(first_scalars(s, 2), "a\xE4\xBD\xA0");
  EXPECT_EQ(first_scalars(s, 10), s);
  EXPECT_EQ(byte_offset_of_scalar(s, 3), 8u);
}

TEST(Utf8, IllFormedInputNeverReadsPastTheEnd) {
  const struct {
    std::string in;
    bool valid;
    std::size_t count;
  } cases[] = {
      {"\xE4\xBD", false, 2},          // truncated three-byte sequence
      {"\xF0\x9F\x98", false, 3},      // truncated four-byte sequence
      {"\xC0\xAF", false, 2},          // overlong
      {"\xED\xA0\x80", false, 3},      // surrogate
      {"\xEF\xBF\xBD", true, 1},       // a literal U+FFFD
      {"\x80", false, 1},              // lone continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid(c.in), c.valid) << c.in;
    EXPECT_EQ(scalar_count(c.in), c.count) << c.in;
    EXPECT_TRUE(is_valid(sanitize(c.in)));
  }
}

TEST(Utf8, DecodeBeforeWalksBackwards) {
  const std::string s = "x\xE4\xBD\xA0";
  std::size_t end = s.size();
  EXPECT_EQ(decode_before(s, end), U'\u4F60');
  EXPECT_EQ(end, 1u);
  EXPECT_EQ(decode_before(s, end), U'x');
  EXPECT_FALSE(decode_before(s, end).has_value());
  const std::string bad = "\xBD\xA0";
  end = bad.size();
  EXPECT_EQ(decode_before(bad, end), kReplacement);
  EXPECT_EQ(end, 1u);
}

// The validator walks words at a time; it must agree with a decoder by the definition on every
// kind of sequence, wherever it stands.
TEST(Utf8, ValidatorAgreesWithTheDefinition) {
  std::size_t valid = 0;
  for (const std::string& s : test::utf8Corpus()) {
    ASSERT_EQ(is_valid(s), test::referenceUtf8Valid(s)) << test::hexOf(s);
    valid += is_valid(s) ? 1 : 0;
  }
  EXPECT_GT(valid, 0u);
}

}  // namespace
}  // namespace vq::text
