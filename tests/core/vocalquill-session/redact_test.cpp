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
      {"bad key sk-1 and sk-1 again", {"sk-1"}, "bad key <redacted> and <redacted> again"},
      // The longer key first: masking "sk-1" inside "sk-1-long" would leave "-long" in clear.
      {"keys sk-1-long / sk-1", {"sk-1", "sk-1-long"}, "keys <redacted> / <redacted>"},
      {"no key here", {"", "sk-2"}, "no key here"},
      {"see https://h.example/v1?key=sk-3 (now)", {}, "see https://h.example (now)"},
      {"sk-4sk-4", {"sk-4"}, "<redacted><redacted>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_secrets(c.text, c.keys), c.expected) << c.text;
  }
  EXPECT_EQ(redact_secrets("x sk-5", std::optional<std::string>("sk-5")), "x <redacted>");
  EXPECT_EQ(redact_secrets("x sk-5", std::optional<std::string>()), "x sk-5");
}

}  // namespace
}  // namespace vq::session
