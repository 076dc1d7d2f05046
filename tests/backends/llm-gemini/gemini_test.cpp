/*
 * Covers the Gemini backend from request to answer, with no network. Requests are compared with
 * literals, with attention to what goes into the URL, since the model and the key both travel
 * there. Answers go through a large table of statuses and bodies, followed by tests for error
 * wording, logging and the model list. The older functions built around GeminiConfig are checked
 * as well.
 */
#include "backends/llm-gemini/gemini.hpp"

#include <gtest/gtest.h>

#include "tests/support/capture.hpp"
#include "tests/support/llm_answers.hpp"

namespace vq::llm::gemini {
namespace {

using test::AnyParse;
using test::body_text;
using test::Http;
using test::Parse;
using test::response;
using test::Text;

// A prompt with every character class the body encoding treats differently.
constexpr std::string_view kTrickyPrompt = "q\"b\\l\nt\tc\x01 \xE4\xBD\xA0\xE5\xA5\xBD/\x7F";
// The slash and 0x7F pass through as they are; the quote, the backslash and the control characters
// below 0x20 are escaped.
constexpr std::string_view kTrickyEscaped =
    "q\\\"b\\\\l\\nt\\tc\\u0001 \xE4\xBD\xA0\xE5\xA5\xBD/\x7F";

TEST(GeminiRequest, ByteExact) {
  HttpRequest r = build_polish_request({.prompt = kTrickyPrompt,
                                        .model = "gemini-2.5-flash-lite",
                                        .api_key = "AIzaKEY-_1",
                                        .origin = "https://g.example"});
  EXPECT_EQ(r.url,
            "https://g.example/v1beta/models/gemini-2.5-flash-lite:generateContent?key=AIzaKEY-_1");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.headers, (std::vector<HttpHeader>{{"Content-Type", "application/json"}}));
  // Members come in alphabetical order at each level. The stop sequence is two line feeds, so
  // generation ends at the first blank line.
  EXPECT_EQ(body_text(r), "{\"contents\":[{\"parts\":[{\"text\":\"" + std::string(kTrickyEscaped) +
                              "\"}]}],\"generationConfig\":{\"maxOutputTokens\":8192,"
                              "\"stopSequences\":[\"\\n\\n\"],\"temperature\":0.3}}");
}

TEST(GeminiRequest, VerifyCarriesTheGivenModelAndTest) {
  HttpRequest r = build_verify_request_with_model(
      {.api_key = "k", .model = "gemini-pro", .origin = "https://g.example"});
  EXPECT_EQ(r.url, "https://g.example/v1beta/models/gemini-pro:generateContent?key=k");
  // The search includes the member name, so "test" has to be the prompt text itself.
  EXPECT_NE(body_text(r).find("{\"text\":\"test\"}"), std::string::npos);
}

TEST(GeminiRequest, ModelAndKeyCannotEscapeTheirPlaceInTheUrl) {
  HttpRequest r = build_polish_request({.prompt = "p",
                                        .model = "../x?y#z",
                                        .api_key = "k&alt=sse\r\n",
                                        .origin = "https://g.example"});
  // A slash, question mark or hash in the model would change the path or cut it short, and an
  // ampersand in the key would begin another parameter. Percent-encoding turns "/" into %2F and
  // "&" into %26, while the dots stay.
  EXPECT_EQ(r.url,
            "https://g.example/v1beta/models/..%2Fx%3Fy%23z:generateContent"
            "?key=k%26alt%3Dsse%0D%0A");
}

TEST(GeminiRequest, InvalidUtf8IsReplacedNotThrown) {
  // 0xFF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literal is split
  // because "b" is a hex digit and would be read as part of the escape.
  HttpRequest r = build_polish_request({.prompt = "a\xFF"
                                                  "b",
                                        .model = "m",
                                        .api_key = "k",
                                        .origin = "https://g.example"});
  EXPECT_NE(body_text(r).find("a\xEF\xBF\xBD"
                              "b"),
            std::string::npos);
}

TEST(GeminiRequest, ListModels) {
  HttpRequest r = build_list_models_request({.api_key = "k", .origin = "https://g.example"});
  EXPECT_EQ(r.url, "https://g.example/v1beta/models?key=k");
  EXPECT_EQ(r.method, "GET");
  EXPECT_TRUE(r.body.empty());
}

TEST(GeminiRequest, OlderEntryPoints) {
  GeminiConfig config("key1");
  EXPECT_EQ(config.model, "gemini-2.5-flash-lite");
  HttpRequest r = build_request("hi", config);
  EXPECT_EQ(r.url, std::string(kDefaultOrigin) +
                       "/v1beta/models/gemini-2.5-flash-lite:generateContent?key=key1");
  // The prompt puts the raw text in quotes, which the JSON encoding then escapes, so the body
  // holds backslash-quote on both sides of hi.
  EXPECT_NE(body_text(r).find("\\\"hi\\\""), std::string::npos);
  EXPECT_EQ(build_verify_request("k"),
            build_verify_request_with_model(
                {.api_key = "k", .model = "gemini-2.5-flash-lite", .origin = kDefaultOrigin}));
}

// Builds one candidate from raw JSON pieces. An empty reason_json leaves finishReason out, so rows
// can tell a missing reason from null and from an empty string, which is passed as two quotes.
std::string candidate(std::string_view reason_json, std::string_view parts_json) {
  std::string c = "{\"content\":{\"parts\":";
  c += parts_json;
  c += "}";
  if (!reason_json.empty()) {
    c += ",\"finishReason\":";
    c += reason_json;
  }
  return c + "}";
}

TEST(GeminiResponse, Table) {
  // The \n here are JSON escapes. The reader decodes and trims them, so the expected text is the
  // single character.
  const std::string good =
      "{\"candidates\":[" + candidate("\"STOP\"", R"([{"text":"\n 好\n"}])") + "]}";
  struct Case {
    const char* name;
    // Only 200 leads to the body being read, so even 201 with a good answer is an error. On a 500
    // the code inside the body is ignored.
    std::uint16_t status;
    // Under 200 an error object comes before the candidates and supplies the status: its code if
    // present, otherwise 500. The code has to fit 16 bits, so 70000 and -1 are parse errors, not
    // wrapped values.
    std::string body;
    // AnyParse rows are malformed answers, such as a wrong type or a missing required member.
    // Parse rows are well-formed answers without usable text, and Text("") is a success whose text
    // was all white space.
    test::Expected want;
  } cases[] = {
      {"rate limited", 429, good, Http(429, "Rate limited")},
      {"bad key", 401, "", Http(401, "API key invalid")},
      {"server error body unread", 500, R"({"error":{"code":403,"message":"x"}})",
       Http(500, "Unexpected status code: 500")},
      {"201 is an error", 201, good, Http(201, "Unexpected status code: 201")},
      {"stop", 200, good, Text("好")},
      {"empty object", 200, "{}", Parse("No text in response")},
      {"not json", 200, "ok", AnyParse()},
      {"empty body", 200, "", AnyParse()},
      {"top-level array", 200, "[]", AnyParse()},
      {"ideographic space trimmed", 200,
       "{\"candidates\":[" + candidate("", "[{\"text\":\"\xE3\x80\x80好 \\n\"}]") + "]}",
       Text("好")},
      {"only white space", 200,
       "{\"candidates\":[" + candidate("", "[{\"text\":\" \xE3\x80\x80\\n\"}]") + "]}", Text("")},
      {"safety wins over text", 200,
       "{\"candidates\":[" + candidate("\"SAFETY\"", R"([{"text":"x"}])") + "]}",
       Parse("Content filtered (SAFETY)")},
      {"max tokens", 200,
       "{\"candidates\":[" + candidate("\"MAX_TOKENS\"", R"([{"text":"x"}])") + "]}",
       Parse("Output truncated (MAX_TOKENS)")},
      {"null finish reason", 200,
       "{\"candidates\":[" + candidate("null", R"([{"text":"x"}])") + "]}", Text("x")},
      {"empty finish reason", 200,
       "{\"candidates\":[" + candidate("\"\"", R"([{"text":"x"}])") + "]}", Text("x")},
      {"finish reason of wrong type", 200,
       "{\"candidates\":[" + candidate("1", R"([{"text":"x"}])") + "]}", AnyParse()},
      {"error with code", 200, R"({"error":{"code":403,"message":"denied"}})", Http(403, "denied")},
      {"error without code", 200, R"({"error":{"message":"boom"}})", Http(500, "boom")},
      {"error code out of range", 200, R"({"error":{"code":70000,"message":"m"}})", AnyParse()},
      {"error code negative", 200, R"({"error":{"code":-1,"message":"m"}})", AnyParse()},
      {"error code as text", 200, R"({"error":{"code":"403","message":"m"}})", AnyParse()},
      {"error without message", 200, R"({"error":{"code":400}})", AnyParse()},
      {"error beats good candidates", 200,
       "{\"candidates\":[" + candidate("\"STOP\"", R"([{"text":"x"}])") +
           R"(],"error":{"code":429,"message":"quota"}})",
       Http(429, "quota")},
      {"candidate without content", 200,
       "{\"candidates\":[{\"finishReason\":\"STOP\"}," + candidate("", R"([{"text":"x"}])") + "]}",
       AnyParse()},
      {"content without parts", 200, R"({"candidates":[{"content":{}}]})", AnyParse()},
      {"content null", 200, R"({"candidates":[{"content":null}]})", AnyParse()},
      {"text only in a later part", 200,
       "{\"candidates\":[" + candidate("", R"([{},{"text":"x"}])") + "]}",
       Parse("No text in response")},
      {"no parts", 200, "{\"candidates\":[" + candidate("", "[]") + "]}",
       Parse("No text in response")},
      {"null text", 200, "{\"candidates\":[" + candidate("", R"([{"text":null}])") + "]}",
       Parse("No text in response")},
      {"null candidates", 200, R"({"candidates":null})", Parse("No text in response")},
      {"no candidates", 200, R"({"candidates":[]})", Parse("No text in response")},
      {"duplicate named member", 200,
       "{\"candidates\":[" + candidate("", R"([{"text":"a","text":"b"}])") + "]}", AnyParse()},
      {"duplicate unnamed member", 200,
       "{\"x\":1,\"x\":2,\"candidates\":[" + candidate("", R"([{"text":"a"}])") + "]}", Text("a")},
      {"unknown members skipped", 200,
       "{\"usageMetadata\":{},\"candidates\":[{\"index\":0,\"content\":{\"role\":\"model\","
       "\"parts\":[{\"text\":\"a\",\"thought\":false}]}}]}",
       Text("a")},
      {"trailing white space", 200, good + " \t\r\n", Text("好")},
      {"trailing garbage", 200, good + "x", AnyParse()},
      {"byte-order mark", 200, "\xEF\xBB\xBF" + good, AnyParse()},
  };
  // SAFETY and MAX_TOKENS discard the text that came with them, while a null or empty reason
  // counts as none. Only the first part is searched for text. A candidate without content fails
  // the answer even when the next one is good. A repeated member is an error if the reader uses
  // it, as with text, and harmless if it does not, as with x.
  for (const Case& c : cases) {
    test::expect_outcome(parse_polish_response(response(c.status, c.body)), c.want, c.name);
  }
}

TEST(GeminiResponse, ReaderDescriptionNamesTheFault) {
  auto r = parse_response(response(200, R"({"candidates":[{"finishReason":"STOP"}]})"));
  ASSERT_FALSE(r.ok());
  // The message gives the path to the faulty element, index included, and the name of the absent
  // field.
  EXPECT_EQ(r.error().to_string(),
            "Failed to parse LLM response: candidates[0]: missing field `content`");
}

TEST(GeminiResponse, UnfamiliarFinishReasonIsLoggedAndTheTextUsed) {
  // Has to exist before the call below, since it catches what the reader writes while parsing.
  test::FdCapture err;
  auto r = parse_response(response(
      200, "{\"candidates\":[" + candidate("\"stop\\nforged\"", R"([{"text":"x"}])") + "]}"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "x");
  // The JSON escape decodes to a real line feed, which is logged as "?". Written as it stands, it
  // would split the entry and let the answer produce a log line of its own.
  EXPECT_EQ(err.text(), "[llm-gemini] unexpected finishReason: stop?forged\n");
}

TEST(GeminiModels, KeepsGenerateContentModels) {
  auto ids = parse_list_models_response(response(200, R"({"models":[
      {"name":"models/gemini-a","supportedGenerationMethods":["generateContent","countTokens"]},
      {"name":"models/embed","supportedGenerationMethods":["embedContent"]},
      {"name":"models/bare"},
      {"name":42,"supportedGenerationMethods":["generateContent"]},
      {"name":"tuned","supportedGenerationMethods":["generateContent"]}]})"));
  ASSERT_TRUE(ids.ok());
  // A model needs generateContent among its methods, so the bare entry without a method list is
  // dropped. A name that is not a string skips that entry without failing the list. The "models/"
  // prefix is removed where present, and "tuned" passes unchanged.
  EXPECT_EQ(ids.value(), (std::vector<std::string>{"gemini-a", "tuned"}));

  EXPECT_EQ(parse_list_models_response(response(200, "{}")).value(), std::vector<std::string>{});
  // An object in place of the array reads as an empty list, whereas the cut-off JSON at the end is
  // an error.
  EXPECT_EQ(parse_list_models_response(response(200, R"({"models":{}})")).value(),
            std::vector<std::string>{});
  auto failed = parse_list_models_response(response(403, "{}"));
  EXPECT_EQ(failed.error(),
            (PolishError{PolishError::HttpError{403, "List models failed: status 403"}}));
  EXPECT_FALSE(parse_list_models_response(response(200, "{")).ok());
}

}  // namespace
}  // namespace vq::llm::gemini
