/*
 * Checks the helpers around an exchange with a provider: removing a key from text, cutting an
 * answer body to an excerpt, judging header values and setting up the request. The excerpt relies
 * on the removal, which has to see the key before the cut divides it. Nothing is sent; the cases
 * work on plain values.
 */
#include <gtest/gtest.h>

#include "Vocalquill/Support/provider_exchange.hpp"

using namespace vqapp;

namespace {
const std::string kKey = "sk-proj-CANARY7f3a9c2e41";
}

TEST(ScrubSecret, RemovesTheKeyWholeEncodedAndMaskedEchoes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A key may come back whole or with its middle starred out. The stars together with the visible
  // ends count as one echo, so even the last few characters, as in "***c2e41", disappear.
  std::vector<Case> cases = {
      {"invalid key " + kKey + " given", "invalid key <redacted> given"},
      {"\"key\":\"" + kKey + "\"", "\"key\":\"<redacted>\""},
      // Providers echo keys half masked.
      {"Incorrect API key provided: sk-proj-****************2e41.",
       "Incorrect API key provided: <redacted>"},
      {"ends ***c2e41 here", "ends <redacted> here"},
      {"nothing secret here, 401 Unauthorized", "nothing secret here, 401 Unauthorized"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrubSecret(c.text, kKey), c.expected) << c.text;

  std::string odd = "a b/c?d";  // a key with characters that a URL would encode
  // In its URL form the parameter name goes together with the encoded value, up to the "&"; the
  // unrelated x=1 stays.
  EXPECT_EQ(scrubSecret("url ?key=a%20b%2Fc%3Fd&x=1", odd), "url ?<redacted>&x=1");
  EXPECT_EQ(scrubSecret("text with " + odd + " inside", odd), "text with <redacted> inside");
  // An empty key must leave the text alone, since an empty search text would match at every
  // position.
  EXPECT_EQ(scrubSecret("no secret to scrub", ""), "no secret to scrub");
}

TEST(BodyExcerpt, FirstFiveHundredBytesOrNothingWhenCutInsideACharacter) {
  std::string body(600, 'x');
  EXPECT_EQ(bodyExcerpt(body, kKey), std::string(500, 'x'));
  EXPECT_EQ(bodyExcerpt("short", kKey), "short");
  // "é" is two bytes; the 500th byte is its first half.
  std::string cut = std::string(499, ' ') + "\xc3\xa9" + "tail";
  // The excerpt is not shortened to the 499 complete bytes: a cut that leaves invalid UTF-8 gives
  // nothing at all.
  EXPECT_EQ(bodyExcerpt(cut, kKey), "");
  EXPECT_EQ(bodyExcerpt(std::string("\xff\xfe"), kKey), "");
}

TEST(BodyExcerpt, AKeyRunningAcrossTheCutIsJudgedWhole) {
  // Only "sk-" of the key lies before byte 500: too little to recognise on its own.
  std::string body = std::string(497, '.') + " " + kKey + " more";
  // Before this the key starts at 498, after 497 dots and a space. Dropping one dot moves it to
  // 497, so bytes 497 to 499 are exactly "sk-".
  body.erase(0, 1);
  ASSERT_EQ(body.find(kKey), 497u);
  std::string excerpt = bodyExcerpt(body, kKey);
  EXPECT_EQ(excerpt.find("sk-"), std::string::npos);
  EXPECT_NE(excerpt.find("<redacted>"), std::string::npos);
}

TEST(HeaderValues, ControlCharactersCannotTravelInAHeader) {
  EXPECT_TRUE(isSendableHeaderValue(kKey));
  EXPECT_TRUE(isSendableHeaderValue(""));
  EXPECT_TRUE(isSendableHeaderValue("with\ttab and &#/?"));
  EXPECT_FALSE(isSendableHeaderValue("key\r\nX-Injected: 1"));
  EXPECT_FALSE(isSendableHeaderValue("key\n"));
  // The length is passed because the text would otherwise end at the zero byte and the case would
  // test a plain "k".
  EXPECT_FALSE(isSendableHeaderValue(std::string("k\0y", 3)));
  EXPECT_FALSE(isSendableHeaderValue("k\x7f"));
}

TEST(ProviderExchange, SixtySecondLimit) {
  // Only builds the description of the request; GET is what a caller gets without choosing a
  // method.
  HttpExchange exchange = providerExchange("https://example.test/v1/models");
  EXPECT_EQ(exchange.method, "GET");
  EXPECT_EQ(exchange.connectTimeout, std::chrono::seconds(60));
  EXPECT_EQ(exchange.noProgressTimeout, std::chrono::seconds(60));
}
