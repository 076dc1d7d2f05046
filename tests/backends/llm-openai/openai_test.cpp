/*
 * Pins the exact HTTP requests built for an OpenAI-style chat service and the outcome parsed from
 * its replies. The request tests compare URL, method, headers and body with literals, so even the
 * order of the JSON members is fixed. The response tests pair a status with a body through the
 * response helper and hand it to the parsers, which yield either text or an error with a kind and
 * message. The chat, verify and model-list calls share one header rule, so a change to it shows up
 * in several tests.
 */
#include "backends/llm-openai/openai.hpp"

#include <gtest/gtest.h>

#include "tests/support/llm_answers.hpp"

namespace vq::llm::openai {
namespace {

using test::AnyParse;
using test::body_text;
using test::Http;
using test::Parse;
using test::response;
using test::Text;

constexpr std::string_view kTrickyPrompt = "q\"b\\l\nt\tc\x01 \xE4\xBD\xA0\xE5\xA5\xBD";
// The JSON form expected for kTrickyPrompt. Quote, backslash, newline and tab take their
// two-character escapes, byte 0x01 has no short form and becomes a four-digit hex escape, and the
// multi-byte UTF-8 characters pass through as raw bytes.
constexpr std::string_view kTrickyEscaped = "q\\\"b\\\\l\\nt\\tc\\u0001 \xE4\xBD\xA0\xE5\xA5\xBD";

TEST(OpenAiRequest, ByteExact) {
  HttpRequest r = build_polish_request({.prompt = kTrickyPrompt,
                                        .model = "gpt-4o-mini",
                                        .api_key = "sk-1",
                                        .origin = "https://o.example"});
  EXPECT_EQ(r.url, "https://o.example/v1/chat/completions");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.headers, (std::vector<HttpHeader>{{"Authorization", "Bearer sk-1"},
                                                {"Content-Type", "application/json"}}));
  // The members come in alphabetical order at both levels (max_tokens to temperature, content
  // before role), and there is no white space between tokens.
  EXPECT_EQ(body_text(r),
            "{\"max_tokens\":4096,\"messages\":[{\"content\":\"" + std::string(kTrickyEscaped) +
                "\",\"role\":\"user\"}],\"model\":\"gpt-4o-mini\",\"temperature\":0.3}");
}

TEST(OpenAiRequest, VerifyAndBaseUrls) {
  HttpRequest v =
      build_verify_request({.api_key = "", .model = "m", .origin = "https://o.example"});
  EXPECT_EQ(
      body_text(v),
      R"({"max_tokens":4096,"messages":[{"content":"test","role":"user"}],"model":"m","temperature":0.3})");
  // An empty key still gives an Authorization header, with nothing after "Bearer ". Only a key
  // with a line break in it drops the header, as the next test shows.
  EXPECT_EQ(v.headers.front(), (HttpHeader{"Authorization", "Bearer "}));

  // The with_base builders take endpoint_url as the full address: the trailing slash stays and no
  // /v1/chat/completions is added.
  HttpRequest b = build_polish_request_with_base(
      {.prompt = "p", .model = "m", .api_key = "k", .endpoint_url = "https://z.example/x/"});
  EXPECT_EQ(b.url, "https://z.example/x/");
  // Whole requests are compared, so a verify request is nothing more than a polish request whose
  // prompt is "test".
  EXPECT_EQ(
      build_verify_request_with_base(
          {.api_key = "k", .model = "m", .endpoint_url = "https://z.example/x"}),
      build_polish_request_with_base(
          {.prompt = "test", .model = "m", .api_key = "k", .endpoint_url = "https://z.example/x"}));
}

// A carriage return or line feed ends a header line in HTTP, so such a key would start a second
// header. The whole Authorization header is dropped rather than the key being cleaned, while
// Content-Type stays. The keys put the break in the middle, at the end and at the start.
TEST(OpenAiRequest, KeyThatWouldSplitTheHeaderIsLeftOut) {
  for (std::string_view key : {"sk\r\nX-Evil: 1", "sk\n", "\rsk"}) {
    HttpRequest r = build_polish_request(
        {.prompt = "p", .model = "m", .api_key = key, .origin = "https://o.example"});
    EXPECT_EQ(r.headers, (std::vector<HttpHeader>{{"Content-Type", "application/json"}})) << key;
  }
}

TEST(OpenAiRequest, ListModels) {
  HttpRequest r = build_list_models_request({.api_key = "k", .origin = "https://o.example"});
  EXPECT_EQ(r.url, "https://o.example/v1/models");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.headers, build_headers("k"));
  EXPECT_TRUE(r.body.empty());
  // models_url is used as it stands, without /v1/models added.
  EXPECT_EQ(build_list_models_request_with_base({.api_key = "k", .models_url = "https://q/m"}).url,
            "https://q/m");
}

// Wraps raw JSON, not plain text, as the content of a single choice. The caller supplies the
// quotes, which is what lets a row pass null or an array instead of a string.
std::string choice(std::string_view content_json) {
  return "{\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\",\"content\":" +
         std::string(content_json) + "},\"finish_reason\":\"stop\"}]}";
}

TEST(OpenAiResponse, Table) {
  // The rows fix the order of the checks. Status comes first: a 429 or 201 with a good body is
  // still an HTTP error. At 200 an error object beats the choices, and then only choices[0] is
  // read, so text in a second choice does not help. Content is trimmed after JSON decoding,
  // ideographic space included, and an empty string counts as text while null does not.
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    // Parse rows pin the message; AnyParse rows give none, so the wording there is free to change.
    test::Expected want;
  } cases[] = {
      {"rate limited", 429, choice("\"x\""), Http(429, "Rate limited")},
      {"bad key", 401, "", Http(401, "API key invalid")},
      {"error object not read on 500", 500, R"({"error":{"message":"m"}})",
       Http(500, "Unexpected status code: 500")},
      {"201", 201, choice("\"x\""), Http(201, "Unexpected status code: 201")},
      {"trimmed", 200, choice("\" \\n word \\n\""), Text("word")},
      {"ideographic space only", 200, choice("\" \xE3\x80\x80 \""), Text("")},
      {"empty content is text", 200, choice("\"\""), Text("")},
      {"error wins over choices", 200,
       R"({"error":{"message":"quota exceeded"},"choices":[{"message":{"content":"x"}}]})",
       Parse("quota exceeded")},
      {"error null", 200, R"({"error":null,"choices":[{"message":{"content":" a "}}]})", Text("a")},
      {"error as text", 200, R"({"error":"bad"})", AnyParse()},
      {"error without message", 200, R"({"error":{"code":"x"}})", AnyParse()},
      {"empty object", 200, "{}", Parse("No content in choices[0].message.content")},
      {"empty body", 200, "", AnyParse()},
      {"choices null", 200, R"({"choices":null})",
       Parse("No content in choices[0].message.content")},
      {"choices empty", 200, R"({"choices":[]})",
       Parse("No content in choices[0].message.content")},
      {"content null", 200, choice("null"), Parse("No content in choices[0].message.content")},
      {"no content, second choice has some", 200,
       R"({"choices":[{"message":{}},{"message":{"content":"x"}}]})",
       Parse("No content in choices[0].message.content")},
      {"choice without message", 200, R"({"choices":[{"finish_reason":"stop"}]})", AnyParse()},
      {"content as parts", 200, choice(R"([{"type":"text","text":"x"}])"), AnyParse()},
      {"finish reason as number", 200,
       R"({"choices":[{"message":{"content":"x"},"finish_reason":1}]})", AnyParse()},
      {"length cut still accepted", 200,
       R"({"choices":[{"message":{"content":"x"},"finish_reason":"length"}]})", Text("x")},
      {"duplicate named member", 200, R"({"choices":[{"message":{"content":"a","content":"b"}}]})",
       AnyParse()},
      {"duplicate choices", 200, R"({"choices":[],"choices":[]})", AnyParse()},
      {"unknown members skipped", 200,
       R"({"id":"c","object":"chat.completion","usage":{"total_tokens":3},"choices":[{"message":{"content":"x","refusal":null}}]})",
       Text("x")},
      {"trailing white space", 200, choice("\"x\"") + "\r\n", Text("x")},
      {"trailing garbage", 200, choice("\"x\"") + ",", AnyParse()},
      {"byte-order mark", 200, "\xEF\xBB\xBF" + choice("\"x\""), AnyParse()},
  };
  for (const Case& c : cases) {
    test::expect_outcome(parse_polish_response(response(c.status, c.body)), c.want, c.name);
  }
}

TEST(OpenAiModels, FilteredAndUnfiltered) {
  auto body = response(
      200,
      R"({"object":"list","data":[{"id":"gpt-4o"},{"id":"text-embedding-3"},{"id":"o1-mini"},{"id":"chatgpt-4o-latest"},{"id":"o3-"}]})");
  // Order is kept and only text-embedding-3 is dropped. The bare "o3-" stays, so nothing is
  // required after the dash.
  EXPECT_EQ(parse_list_models_response(body).value(),
            (std::vector<std::string>{"gpt-4o", "o1-mini", "chatgpt-4o-latest", "o3-"}));
  EXPECT_EQ(parse_list_models_response_unfiltered(body).value().size(), 5u);
  // A null data member reads as an empty list, not as an error.
  EXPECT_EQ(parse_list_models_response_unfiltered(response(200, R"({"data":null})")).value(),
            std::vector<std::string>{});
  // Listing has its own wording with the status number, unlike the "API key invalid" that a polish
  // reply gives for 401.
  EXPECT_EQ(parse_list_models_response(response(401, "")).error(),
            (PolishError{PolishError::HttpError{401, "List models failed: status 401"}}));
  // One entry without an id fails the whole list instead of being skipped.
  EXPECT_FALSE(parse_list_models_response(response(200, R"({"data":[{"name":"x"}]})")).ok());
}

}  // namespace
}  // namespace vq::llm::openai
