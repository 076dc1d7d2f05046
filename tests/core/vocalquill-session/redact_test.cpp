#include "core/vocalquill-session/redact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::session {
namespace {

TEST(RedactSecrets, MasksEveryKeyAndCutsUrlsToTheirHost) {
  const struct {
    std::string text;
    std::vector<std::string> keys;
    std::string expected;
  } cases[] = {
      {"bad key sk-11111 and sk-11111 again",
       {"sk-11111"},
       "bad key <redacted> and <redacted> again"},
      // The longer key first: masking "sk-11111" inside "sk-11111-long" would leave "-long" in
      // clear.
      {"keys sk-11111-long / sk-11111",
       {"sk-11111", "sk-11111-long"},
       "keys <redacted> / <redacted>"},
      {"no key here", {"", "sk-22222"}, "no key here"},
      {"see https://h.example/v1?key=sk-33333 (now)", {}, "see https://h.example (now)"},
      {"sk-44444sk-44444", {"sk-44444"}, "<redacted><redacted>"},
      // Keys shorter than eight characters are no provider's: masking them would hit ordinary
      // words, earlier masks included.
      {"a red car, redacted", {"a", "red", "sk-1234"}, "a red car, redacted"},
      // What a mask spells is never searched again, by any key.
      {"sk-LONGKEY-1 tail", {"sk-LONGKEY-1", "acted> tail"}, "<redacted> tail"},
      {"\xE4\xBD\xA0sk-55555\xE5\xA5\xBD", {"sk-55555"}, "\xE4\xBD\xA0<redacted>\xE5\xA5\xBD"},
      // Overlapping keys, one's tail the other's head: one mask over both, whichever is longer
      // and whichever comes first, through a chain of three; text after them stays.
      {"k AAAAAAAAXXXXBBBBBBBB k", {"AAAAAAAAXXXX", "XXXXBBBBBBBB"}, "k <redacted> k"},
      {"k AAAAAAAAXXXXBBBB k", {"AAAAAAAAXXXX", "XXXXBBBB"}, "k <redacted> k"},
      {"k AAAAXXXXBBBBBBBB k", {"AAAAXXXX", "XXXXBBBBBBBB"}, "k <redacted> k"},
      {"AAAAAAAAXXBBBBBBYYCCCCCCCC.", {"AAAAAAAAXX", "XXBBBBBBYY", "YYCCCCCCCC"}, "<redacted>."},
      // Keys that only touch are two masks.
      {"AAAAAAAABBBBBBBB", {"AAAAAAAA", "BBBBBBBB"}, "<redacted><redacted>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_secrets(c.text, c.keys), c.expected) << c.text;
  }
  EXPECT_EQ(redact_secrets("x sk-55555", std::optional<std::string>("sk-55555")), "x <redacted>");
  EXPECT_EQ(redact_secrets("x sk-55555", std::optional<std::string>()), "x sk-55555");
}

std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// What a notice or a log line shows of an error text: masked first, then cut, so a key that
// straddles the cut leaves nothing of itself, and the cut never splits a character.
TEST(RedactSecrets, ErrorsForDisplayAreMaskedThenCut) {
  const std::string key = "sk-proj-ABCDEFGHIJKLMNOP";
  const std::string more = "\u2026";
  const std::size_t n = kMaxErrorChars;
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"short " + key, "short <redacted>"},
      {times("y", n), times("y", n)},
      {times("y", n + 1), times("y", n) + more},
      // The key starts within the shown characters and ends past them: masked whole.
      {times("x", n - 5) + key + " and more", times("x", n - 5) + "<redacted>" + more},
      {times("\xE5\xA5\xBD", n + 10), times("\xE5\xA5\xBD", n) + more},
      // Stray bytes count one character each and are shown as U+FFFD.
      {times("\xE5", n + 10), times("\uFFFD", n) + more},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_for_display(c.text, std::optional<std::string>(key)), c.expected)
        << c.text.substr(0, 40);
  }
  // An error of megabytes costs the shown part, not its length, and shows no more.
  const std::string huge = "Incorrect API key " + key + std::string(8 << 20, 'z');
  const std::string shown = error_for_display(huge, std::optional<std::string>(key));
  EXPECT_EQ(shown.rfind("Incorrect API key <redacted>zzz", 0), 0u);
  EXPECT_EQ(shown.size(), n + more.size());
}

}  // namespace
}  // namespace vq::session
