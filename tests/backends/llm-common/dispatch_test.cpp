/*
 * Checks the layer that picks a provider from a ProviderKind and hands requests and answers to the
 * matching backend. Requests are built for each kind and compared by URL, by parts of the body, or
 * as a whole against what the backend builds directly. Answers in three JSON shapes then go
 * through the shared readers. The last test swaps the process-wide default origins and puts them
 * back.
 */
#include <gtest/gtest.h>

#include <vector>

#include "backends/llm-common/llm.hpp"
#include "backends/llm-common/prompt.hpp"
#include "tests/support/llm_answers.hpp"

namespace vq::llm {
namespace {

using test::body_text;
using test::response;

// The match is exact: a capital letter or a stray space is enough to miss, and whatever misses,
// the empty id included, falls back to Gemini.
TEST(ProviderKind, FromStr) {
  struct Case {
    std::string_view id;
    ProviderKind kind;
  } cases[] = {
      {"gemini", ProviderKind::Gemini},  {"", ProviderKind::Gemini},
      {"Claude", ProviderKind::Gemini},  {"OpenAI", ProviderKind::Gemini},
      {"MiniMax", ProviderKind::Gemini}, {"qwen ", ProviderKind::Gemini},
      {" claude", ProviderKind::Gemini}, {"claude", ProviderKind::Claude},
      {"openai", ProviderKind::OpenAi},  {"zhipu", ProviderKind::Zhipu},
      {"qwen", ProviderKind::Qwen},      {"minimax", ProviderKind::MiniMax},
  };
  for (const Case& c : cases) EXPECT_EQ(from_str(c.id), c.kind) << '"' << c.id << '"';
  // to_string gives the enumerator's spelling, "OpenAi", which differs from the id "openai" that
  // from_str accepts.
  EXPECT_STREQ(to_string(ProviderKind::OpenAi), "OpenAi");
  EXPECT_STREQ(to_string(ProviderKind::MiniMax), "MiniMax");
}

// A different host for each provider, so a request sent to the wrong origin shows in its URL.
const ProviderOrigins kOrigins{.gemini = "https://g",
                               .claude = "https://c",
                               .openai = "https://o",
                               .zhipu = "https://z",
                               .qwen = "https://q",
                               .minimax = "https://m"};

// Gemini carries the model and key in the URL, while the others have fixed paths. Zhipu, Qwen and
// MiniMax each put a prefix of their own before chat/completions and models.
TEST(Dispatch, EndpointsPerProvider) {
  struct Case {
    ProviderKind kind;
    std::string url;
    std::string models_url;
  } cases[] = {
      {ProviderKind::Gemini, "https://g/v1beta/models/mdl:generateContent?key=key",
       "https://g/v1beta/models?key=key"},
      {ProviderKind::Claude, "https://c/v1/messages", "https://c/v1/models"},
      {ProviderKind::OpenAi, "https://o/v1/chat/completions", "https://o/v1/models"},
      {ProviderKind::Zhipu, "https://z/api/paas/v4/chat/completions",
       "https://z/api/paas/v4/models"},
      {ProviderKind::Qwen, "https://q/compatible-mode/v1/chat/completions",
       "https://q/compatible-mode/v1/models"},
      {ProviderKind::MiniMax, "https://m/v1/openai/chat/completions", "https://m/v1/openai/models"},
  };
  const std::vector<std::string> terms = {"T"};
  for (const Case& c : cases) {
    SCOPED_TRACE(to_string(c.kind));
    HttpRequest polish = build_polish_request(
        c.kind, {.raw_text = "R", .custom_terms = terms, .model = "mdl", .api_key = "key"},
        kOrigins);
    EXPECT_EQ(polish.url, c.url);
    EXPECT_EQ(polish.method, "POST");
    // The templates contain no ASCII capital T, so "- T" can come only from the term list.
    EXPECT_NE(body_text(polish).find("- T"), std::string::npos);
    HttpRequest verify = build_verify_request(c.kind, {.api_key = "key", .model = "mdl"}, kOrigins);
    // Verification goes to the same endpoint as polishing, so it exercises the same model and key.
    EXPECT_EQ(verify.url, c.url);
    // The quotes are part of the search, so the prompt has to be exactly the word test.
    EXPECT_NE(body_text(verify).find("\"test\""), std::string::npos);
    EXPECT_EQ(build_list_models_request(c.kind, {.api_key = "key"}, kOrigins).url, c.models_url);
  }
}

TEST(Dispatch, SelectPolishUsesTermsOnlyWithoutInstructions) {
  const std::vector<std::string> terms = {"Term"};
  HttpRequest with_instructions = build_select_polish_request(
      ProviderKind::OpenAi,
      {.raw_text = "Y", .instructions = "X", .custom_terms = terms, .model = "m", .api_key = "k"},
      kOrigins);
  // With instructions the terms are ignored: the expected request is built without them and must
  // be equal in every field.
  EXPECT_EQ(with_instructions,
            openai::build_polish_request(
                {.prompt = build_select_polish_prompt({.raw_text = "Y", .instructions = "X"}),
                 .model = "m",
                 .api_key = "k",
                 .origin = "https://o"}));
  HttpRequest without = build_select_polish_request(
      ProviderKind::OpenAi,
      {.raw_text = "Y", .instructions = "", .custom_terms = terms, .model = "m", .api_key = "k"},
      kOrigins);
  // Empty instructions turn the call into an ordinary polish request, and there the terms do
  // count.
  EXPECT_EQ(without,
            build_polish_request(
                ProviderKind::OpenAi,
                {.raw_text = "Y", .custom_terms = terms, .model = "m", .api_key = "k"}, kOrigins));
  EXPECT_NE(body_text(without).find("- Term"), std::string::npos);
}

TEST(Dispatch, ReadersPerFamily) {
  const auto openai_answer = response(200, R"({"choices":[{"message":{"content":" o "}}]})");
  const auto claude_answer = response(200, R"({"content":[{"type":"text","text":" c "}]})");
  const auto gemini_answer =
      response(200, R"({"candidates":[{"content":{"parts":[{"text":" g "}]}}]})");
  // These four share one reader. The Claude answer has no choices member, so it must fail here and
  // not come back as empty text.
  for (ProviderKind k :
       {ProviderKind::OpenAi, ProviderKind::Zhipu, ProviderKind::Qwen, ProviderKind::MiniMax}) {
    EXPECT_EQ(parse_polish_response(k, openai_answer).value(), "o");
    EXPECT_FALSE(parse_polish_response(k, claude_answer).ok());
  }
  EXPECT_EQ(parse_polish_response(ProviderKind::Claude, claude_answer).value(), "c");
  EXPECT_EQ(parse_polish_response(ProviderKind::Gemini, gemini_answer).value(), "g");
  // The bare status 401 is enough for a readable message; the body is empty.
  auto e = parse_polish_response(ProviderKind::Claude, response(401, ""));
  EXPECT_EQ(e.error().to_string(), "HTTP 401: API key invalid");

  // Model lists: OpenAI filters, the compatible providers keep every id.
  const auto models = response(200, R"({"data":[{"id":"gpt-4o"},{"id":"glm-4"}]})");
  EXPECT_EQ(parse_list_models_response(ProviderKind::OpenAi, models).value().size(), 1u);
  EXPECT_EQ(parse_list_models_response(ProviderKind::Zhipu, models).value().size(), 2u);
}

TEST(Dispatch, AnAnswerFollowedByANulAndMoreIsRefused) {
  using namespace std::string_literals;
  // The s suffix keeps the length of the literal. Without it the std::string would be built from a
  // C string, end at the leading NUL and be empty, and the test would no longer append anything.
  const std::string tail = "\0{\"anything\": 1}"s;
  const struct {
    ProviderKind kind;
    std::string body;
  } cases[] = {
      {ProviderKind::OpenAi, R"({"choices":[{"message":{"content":"o"}}]})"},
      {ProviderKind::Claude, R"({"content":[{"type":"text","text":"c"}]})"},
      {ProviderKind::Gemini, R"({"candidates":[{"content":{"parts":[{"text":"g"}]}}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.kind));
    // Shows that the body alone is accepted, so the refusal below is due to the tail.
    ASSERT_TRUE(parse_polish_response(c.kind, response(200, c.body)).ok());
    auto refused = parse_polish_response(c.kind, response(200, c.body + tail));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().to_string().find("NUL"), std::string::npos)
        << refused.error().to_string();
  }
  const std::string models = R"({"data":[{"id":"glm-4"}]})";
  EXPECT_FALSE(parse_list_models_response(ProviderKind::Zhipu, response(200, models + tail)).ok());
}

TEST(Dispatch, DefaultOriginsCanBeReplacedOnce) {
  // A copy, so it keeps the original values after set_default_origins.
  const ProviderOrigins saved = default_origins();
  EXPECT_EQ(saved.openai, "https://api.openai.com");
  EXPECT_EQ(saved.gemini, "https://generativelanguage.googleapis.com");
  ProviderOrigins local = saved;
  local.zhipu = "http://127.0.0.1:8080";
  set_default_origins(local);
  // This overload takes no origins and therefore uses the defaults just set.
  EXPECT_EQ(build_verify_request(ProviderKind::Zhipu, {.api_key = "k", .model = "m"}).url,
            "http://127.0.0.1:8080/api/paas/v4/chat/completions");
  // The defaults are shared by the whole process, so later tests depend on this. The check above
  // is an EXPECT and not an ASSERT, since a failed ASSERT would return before this line.
  set_default_origins(saved);
}

}  // namespace
}  // namespace vq::llm
