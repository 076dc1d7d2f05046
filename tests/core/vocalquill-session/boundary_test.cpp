/*
 * Checks where running dictation text is cut into segments. detect_boundary compares the previous
 * and current transcript and returns a byte offset just after a mark, or nothing;
 * split_at_boundary and ends_with_terminal_punct then work with such offsets. The rules are tried
 * in order: full-width marks, ASCII marks followed by a blank and more text, commas once the total
 * reaches 150, and a hard cut after 300 characters. A randomized test holds the incremental
 * BoundaryScanner to the same answers.
 */
#include "core/vocalquill-session/boundary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace vq::session {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  const char* name;
  std::string previous;
  std::string current;
  // Given by the caller and not derived from current: it alone opens the comma rule and the hard
  // cut. "a，b" has three characters, yet it is cut at a total of 150 and not at 149.
  std::uint64_t total;
  // A byte offset, not a character count. In "你好。世界" each character takes three bytes, so the cut
  // after the full stop is 9.
  std::optional<std::size_t> expected;
};

TEST(DetectBoundary, Rules) {
  // Two of these and "aaa" make 301 characters without a mark. With a total of 299 there is still
  // no cut, so a long text alone is not enough.
  const std::string a149 = repeat("a", 149);
  // 300 characters of three bytes each, which is why the hard cut is expected at byte 900.
  const std::string zh300 = repeat("字", 300);
  const Case cases[] = {
      {"full-width mark with text after", "", "你好。世界", 5, 9},
      {"each full-width mark", "", "好！對；嗎？", 6, 6},
      {"semicolon", "", "對；嗎", 3, 6},
      {"question mark", "", "嗎？是", 3, 6},
      {"mark inside the common prefix", "你好。", "你好。世界", 8, std::nullopt},
      {"mark as last character", "", "你好。", 3, std::nullopt},
      {"not longer than previous", "你好。世界再見", "你好。世界", 12, std::nullopt},
      {"equal length revision", "abc. def", "abd. deg", 16, std::nullopt},
      {"pattern order beats position", "", "Hi! Yes. OK", 11, 8},
      {"exclamation when no full stop", "", "Hi! Yes", 7, 3},
      {"question when nothing else", "", "Why? Yes", 8, 4},
      {"ASCII mark needs a blank", "", "a.b 3.5 end.", 12, std::nullopt},
      {"ASCII mark needs text after the blank", "", "end. ", 5, std::nullopt},
      {"abbreviation with a blank", "", "Mr. X", 5, 3},
      {"full-width wins over earlier ASCII", "", "A. b 你好。嗎", 11, 14},
      {"ASCII mark in the common prefix", "One. Two", "One. Two three", 22, std::nullopt},
      {"comma below 150", "", "a，b", 149, std::nullopt},
      {"full-width comma at 150", "", "a，b", 150, 4},
      {"ASCII comma at 150", "", "a,b", 150, 2},
      {"comma as last character", "", "ab,", 150, std::nullopt},
      {"comma in the common prefix", "a,b", "a,bc", 200, std::nullopt},
      {"no mark, 301 chars, total 299", "", a149 + a149 + "aaa", 299, std::nullopt},
      {"hard cut needs more than 300 chars", "", zh300, 300, std::nullopt},
      {"hard cut after the 300th char", "", zh300 + "字", 301, 900},
      {"hard cut counts from the start whatever the prefix", zh300, zh300 + "字字", 602, 900},
      {"partly equal character ends the prefix", "你好。", "你奵。嗎", 7, 9},
      {"ill-formed bytes are single characters", "", "\xE3\x80\xE3\x80\x82x", 4, 5},
      {"truncated mark at the end", "", "ab\xE3\x80", 4, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_boundary(c.previous, c.current, c.total), c.expected) << c.name;
  }
}

TEST(DetectBoundary, ResultIsAlwaysInsideAndOnACharacterBoundary) {
  const std::string texts[] = {"你好。世界", "Hi! Yes. OK", "a，b，c", repeat("字", 310),
                               "\xFF\xFE. x\xE3"};
  for (const std::string& t : texts) {
    // A total of 400 opens the comma rule and the hard cut as well, so all kinds of cut are held
    // to these bounds. An offset of 0 would make no progress, and one at the end would leave no
    // remainder.
    if (auto c = detect_boundary("", t, 400)) {
      ASSERT_GT(*c, 0u);
      ASSERT_LT(*c, t.size());
      // split_at_boundary throws when the offset falls inside a character, so not throwing is the
      // test for a character boundary.
      EXPECT_NO_THROW(split_at_boundary(t, *c)) << t;
    }
  }
}

TEST(SplitAtBoundary, SplitsOrRefuses) {
  const auto [head, tail] = split_at_boundary("你好。世界", 9);
  EXPECT_EQ(head, "你好。");
  EXPECT_EQ(tail, "世界");
  // Cutting at the very end is allowed and gives an empty tail. Offset 1 below lies inside a
  // three-byte character, and 3 lies past the end of "ab"; both throw.
  EXPECT_EQ(split_at_boundary("ab", 2).second, "");
  EXPECT_THROW(split_at_boundary("你好", 1), std::invalid_argument);
  EXPECT_THROW(split_at_boundary("ab", 3), std::invalid_argument);
}

TEST(EndsWithTerminalPunct, Table) {
  EXPECT_FALSE(ends_with_terminal_punct("。", 0));
  // The character that ends at the offset decides, not the last one of the text: 9 follows the
  // full stop, 6 follows 好. At offset 0 nothing precedes, so the answer is false.
  EXPECT_TRUE(ends_with_terminal_punct("你好。世界", 9));
  EXPECT_FALSE(ends_with_terminal_punct("你好。世界", 6));
  for (const char* t : {".", "!", "?", "。", "！", "；", "？"}) {
    EXPECT_TRUE(ends_with_terminal_punct(t, std::string(t).size())) << t;
  }
  EXPECT_FALSE(ends_with_terminal_punct("a,", 2));
  EXPECT_THROW(ends_with_terminal_punct("a", 2), std::invalid_argument);
}

// Cutting one long text from left to right with the scanner, which resumes each search where
// the last one stopped, finds exactly the cuts that detect_boundary finds on each remainder.
TEST(BoundaryScanner, FindsTheCutsDetectBoundaryFinds) {
  const std::string words[] = {"a", "你", " ", "."};
  const std::string marks[] = {"。", "，", ",", ". ", "! ", "? ", "！"};
  // A fixed seed makes each run try the same texts, so a failing round can be repeated.
  std::mt19937 rng(27);
  for (int round = 0; round < 300; ++round) {
    // Texts of up to 900 pieces, with marks rare or absent so that commas and hard cuts count.
    std::string text, previous;
    const int n = static_cast<int>(rng() % 900);
    const unsigned everyMarks = 5 + rng() % 400;
    for (int i = 0; i < n; ++i) {
      text += rng() % everyMarks == 0 ? marks[rng() % std::size(marks)]
                                      : words[rng() % std::size(words)];
    }
    // Half of the rounds start with a previous transcript that is a true prefix. Cutting at a
    // third of the bytes may split a character, so prefixes that end inside one are covered too.
    if (rng() % 2 == 0) previous = text.substr(0, text.size() / 3);
    const auto chars = [](std::string_view s) {
      std::size_t count = 0;
      // Continuation bytes have the bit pattern 10xxxxxx; counting the other bytes counts
      // characters.
      for (unsigned char c : s) count += (c & 0xC0) != 0x80;
      return count;
    };
    BoundaryScanner scanner(text);
    std::size_t start = 0;
    // Only the first search has a previous transcript. After a cut it is cleared, as the remainder
    // is searched as new text.
    for (std::string prev = previous;;) {
      const std::string_view rest = std::string_view(text).substr(start);
      const std::uint64_t total = chars(prev) + chars(rest);
      const auto expected = detect_boundary(prev, rest, total);
      // The scanner takes positions in the whole text but returns the cut relative to start, like
      // detect_boundary on the remainder. The last comparison of a round checks that both find
      // nothing.
      ASSERT_EQ(scanner.next(prev, start, total), expected) << "round " << round << " at " << start;
      if (!expected) break;
      start += *expected;
      prev.clear();
    }
  }
}

}  // namespace
}  // namespace vq::session
