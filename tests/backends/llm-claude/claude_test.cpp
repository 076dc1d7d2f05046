/*
 * Pins down the Claude request builders and answer readers without any network. The request tests
 * compare URLs, headers and whole bodies with literals, so a change in member order or escaping
 * shows up. The response tests feed a status and a body to the readers and compare the text, HTTP
 * error or parse error that comes out.
 */
#include "backends/llm-claude/claude.hpp"

#include <gtest/gtest.h>

#include "tests/support/llm_answers.hpp"

namespace vq::llm::claude {
namespace {

using test::AnyParse;
using test::body_text;
using test::Http;
using test::Parse;
using test::response;
using test::Text;

constexpr std::string_view kTrickyPrompt = "q\"b\\l\nt\tc\x01 \xE4\xBD\xA0\xE5\xA5\xBD";
// The quote, backslash, line feed, tab and 0x01 become JSON escapes, while the two Chinese
// characters stay as raw UTF-8 bytes.
constexpr std::string_view kTrickyEscaped = "q\\\"b\\\\l\\nt\\tc\\u0001 \xE4\xBD\xA0\xE5\xA5\xBD";

TEST(ClaudeRequest, ByteExact) {
  HttpRequest r = build_polish_request({.prompt = kTrickyPrompt,
                                        .model = "claude-sonnet-4",
                                        .api_key = "sk-ant",
                                        .origin = "https://a.example"});
  EXPECT_EQ(r.url, "https://a.example/v1/messages");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.headers, (std::vector<HttpHeader>{{"x-api-key", "sk-ant"},
                                                {"anthropic-version", "2023-06-01"},
                                                {"Content-Type", "application/json"}}));
  // The comparison is on text, not on parsed JSON, so members must stay in alphabetical order:
  // max_tokens, messages, model.
  EXPECT_EQ(body_text(r), "{\"max_tokens\":4096,\"messages\":[{\"content\":\"" +
                              std::string(kTrickyEscaped) +
                              "\",\"role\":\"user\"}],\"model\":\"claude-sonnet-4\"}");
}

TEST(ClaudeRequest, VerifyEmptyKeyAndSplittingKey) {
  HttpRequest v =
      build_verify_request({.api_key = "", .model = "m", .origin = "https://a.example"});
  EXPECT_EQ(body_text(v),
            R"({"max_tokens":4096,"messages":[{"content":"test","role":"user"}],"model":"m"})");
  // An empty key still produces the header, with an empty value.
  EXPECT_EQ(v.headers.front(), (HttpHeader{"x-api-key", ""}));

  // CR LF inside a header value would end that header and begin another. Such a key drops
  // x-api-key altogether, leaving the other two headers in their usual order.
  HttpRequest s = build_verify_request(
      {.api_key = "k\r\nHost: evil", .model = "m", .origin = "https://a.example"});
  EXPECT_EQ(s.headers, (std::vector<HttpHeader>{{"anthropic-version", "2023-06-01"},
                                                {"Content-Type", "application/json"}}));
}

TEST(ClaudeRequest, ListModels) {
  HttpRequest r = build_list_models_request({.api_key = "k", .origin = "https://a.example"});
  EXPECT_EQ(r.url, "https://a.example/v1/models");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.headers, build_headers("k"));
  EXPECT_TRUE(r.body.empty());
}

// Pastes the given JSON in unparsed, so a row can hold duplicate members or wrong types.
std::string blocks(std::string_view json) { return "{\"content\":" + std::string(json) + "}"; }

// A status other than 200 decides the outcome without the body: 429 wins over a usable answer, and
// 529 ignores the error message it carries. Under 200, an error object is looked at before
// content.
TEST(ClaudeResponse, Table) {
  struct Case {
    const char* name;
    std::uint16_t status;
    // In the raw literals \n is a JSON escape that the reader decodes. The white space row is an
    // ordinary literal because it embeds the bytes of U+3000, which is trimmed like a space.
    std::string body;
    // AnyParse marks rows where a parse error is required but its wording is left open; Parse also
    // fixes the message.
    test::Expected want;
  } cases[] = {
      {"rate limited", 429, blocks(R"([{"type":"text","text":"x"}])"), Http(429, "Rate limited")},
      {"bad key", 401, "", Http(401, "API key invalid")},
      {"overloaded", 529, R"({"error":{"message":"m"}})", Http(529, "Unexpected status code: 529")},
      {"text trimmed", 200, blocks(R"([{"type":"text","text":"\n x \n"}])"), Text("x")},
      {"white space only", 200, blocks("[{\"type\":\"text\",\"text\":\" \\n\xE3\x80\x80\"}]"),
       Text("")},
      {"tool call first", 200,
       blocks(
           R"([{"type":"tool_use","id":"t","name":"n","input":{}},{"type":"text","text":" y "}])"),
       Text("y")},
      {"first text block without text", 200,
       blocks(R"([{"type":"text"},{"type":"text","text":"y"}])"),
       Parse("No text content in response")},
      {"capital Text is not text", 200, blocks(R"([{"type":"Text","text":"y"}])"),
       Parse("No text content in response")},
      {"only the first text block", 200,
       blocks(R"([{"type":"text","text":"a"},{"type":"text","text":"b"}])"), Text("a")},
      {"block without type", 200, blocks(R"([{"text":"y"}])"), AnyParse()},
      {"text as number", 200, blocks(R"([{"type":"text","text":1}])"), AnyParse()},
      {"error wins over content", 200,
       R"({"type":"error","error":{"type":"x","message":"overloaded"},"content":[{"type":"text","text":"y"}]})",
       Parse("overloaded")},
      {"error as text", 200, R"({"error":"e"})", AnyParse()},
      {"error without message", 200, R"({"error":{"type":"x"}})", AnyParse()},
      {"content absent", 200, "{}", Parse("No text content in response")},
      {"content null", 200, R"({"content":null})", Parse("No text content in response")},
      {"content empty", 200, R"({"content":[]})", Parse("No text content in response")},
      {"duplicate named member", 200, blocks(R"([{"type":"text","type":"text","text":"y"}])"),
       AnyParse()},
      {"unknown members skipped", 200,
       R"({"id":"m","model":"c","role":"assistant","stop_reason":"max_tokens","stop_sequence":null,"usage":{},"content":[{"type":"text","text":"y","citations":null}]})",
       Text("y")},
      {"trailing white space", 200, blocks(R"([{"type":"text","text":"y"}])") + " \n", Text("y")},
      {"trailing garbage", 200, blocks(R"([{"type":"text","text":"y"}])") + "}", AnyParse()},
      {"byte-order mark", 200, "\xEF\xBB\xBF" + blocks(R"([])"), AnyParse()},
  };
  // Blocks of other types are passed over until the first one of type "text", and the search ends
  // there: a first text block without text is an error even if a later one has some. An answer
  // stopped at max_tokens still yields its text, since stop_reason counts as an unknown member.
  for (const Case& c : cases) {
    test::expect_outcome(parse_polish_response(response(c.status, c.body)), c.want, c.name);
  }
}

TEST(ClaudeModels, KeepsClaudeIds) {
  auto ids = parse_list_models_response(response(
      200,
      R"({"data":[{"id":"claude-3-5-haiku","type":"model"},{"id":"gpt-4"},{"id":"claude-"}],"has_more":false})"));
  // Both kept ids begin with "claude-", and nothing needs to follow the prefix. The order of the
  // answer is preserved.
  EXPECT_EQ(ids.value(), (std::vector<std::string>{"claude-3-5-haiku", "claude-"}));
  // A missing data member means an empty list, not an error.
  EXPECT_EQ(parse_list_models_response(response(200, "{}")).value(), std::vector<std::string>{});
  // Listing has its own wording for a failed status, here instead of "Rate limited".
  EXPECT_EQ(parse_list_models_response(response(429, "")).error(),
            (PolishError{PolishError::HttpError{429, "List models failed: status 429"}}));
}

}  // namespace
}  // namespace vq::llm::claude
