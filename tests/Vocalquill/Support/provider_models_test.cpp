/*
 * Fetches model lists through the real curl client from a local imitation of the providers, and
 * checks the filtered, sorted ids, the requests and the log lines. The reader of the common data
 * list is also called directly, to separate its own results from what the full path makes of them.
 * On the full path a failure and a list without matches both come out as an empty list.
 */
#include <gtest/gtest.h>

#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Support/provider_models.hpp"
#include "tests/support/fake_provider_server.hpp"

using namespace vqapp;
using vq::test::FakeProviderServer;
using vqapp::testing::ScopedMemoryLog;
using Ids = std::vector<std::string>;

namespace {

// The server must be declared before the origins, whose initialiser needs its address.
class ProviderModels : public ::testing::Test {
 protected:
  Ids list(const std::string& provider, const std::string& key = FakeProviderServer::kGoodKey) {
    return listProviderModels(http_, origins_, provider, key);
  }

  FakeProviderServer server_;
  CurlHttp http_;
  ProviderOrigins origins_ = ProviderOrigins::allAt(server_.origin());
};

}  // namespace

TEST_F(ProviderModels, EachProvidersListFilteredAndSorted) {
  // Gemini: only generateContent models with a text name and a list of texts; "models/" dropped.
  EXPECT_EQ(list("gemini"), (Ids{"gemini-2.5-flash", "gemini-2.5-flash-lite", "gemini-2.5-pro"}));
  // Claude: ids beginning with "claude-" (case-sensitive; the prefix alone passes).
  EXPECT_EQ(list("claude"), (Ids{"claude-", "claude-haiku-4-5", "claude-sonnet-4-5"}));
  // OpenAI: "gpt-", "o1-", "o3-"; "o3" alone lacks the dash. Duplicates stay.
  EXPECT_EQ(list("openai"), (Ids{"gpt-4o", "gpt-4o-mini", "gpt-4o-mini", "o1-preview", "o3-mini"}));
  EXPECT_EQ(list("zhipu"), (Ids{"glm-4-flash", "glm-4-plus"}));
  EXPECT_EQ(list("qwen"), (Ids{"qwen-max", "qwen-plus", "qwen-turbo"}));
  EXPECT_EQ(list("minimax"), (Ids{"MiniMax-M1", "MiniMax-M2.5"}));
}

TEST_F(ProviderModels, EachProvidersRequest) {
  using K = FakeProviderServer;
  // The returned list is ignored on purpose; only the request left in the server's record matters
  // here.
  list("gemini");
  auto gemini = server_.seen().back();
  EXPECT_EQ(gemini.method, "GET");
  EXPECT_EQ(gemini.path, "/v1beta/models");
  EXPECT_EQ(gemini.query, std::string("key=") + K::kGoodKey);
  EXPECT_FALSE(gemini.hasHeader("Authorization"));
  list("claude");
  auto claude = server_.seen().back();
  EXPECT_EQ(claude.header("x-api-key"), K::kGoodKey);
  EXPECT_EQ(claude.header("anthropic-version"), "2023-06-01");
  list("minimax");
  auto minimax = server_.seen().back();
  EXPECT_EQ(minimax.path, "/v1/openai/models");
  EXPECT_EQ(minimax.header("Authorization"), std::string("Bearer ") + K::kGoodKey);
}

TEST_F(ProviderModels, FailuresGiveTheEmptyList) {
  for (const char* provider : {"gemini", "claude", "openai", "zhipu", "qwen", "minimax"}) {
    for (const char* key :
         {"wrong", FakeProviderServer::kLimitedKey, FakeProviderServer::kBrokenKey}) {
      EXPECT_EQ(list(provider, key), Ids{}) << provider << " " << key;
    }
  }
  // The loop above has already caused requests, so the count is compared with its present value
  // and not with zero.
  std::size_t before = server_.requestCount();
  EXPECT_EQ(list("Gemini"), Ids{});
  origins_.qwen = "::not a url::";
  EXPECT_EQ(list("qwen"), Ids{});
  EXPECT_EQ(server_.requestCount(), before);
}

TEST_F(ProviderModels, GeminiListIsReadWhateverTheStatus) {
  server_.answerWith(
      500, R"({"models":[{"name":"models/m","supportedGenerationMethods":["generateContent"]}]})");
  // The body is used in spite of status 500, and "models/m" loses its prefix on the way.
  EXPECT_EQ(list("gemini"), Ids{"m"});
  server_.answerWith(200, R"({"models":[{"name":"a"}, 3]})");
  EXPECT_EQ(list("gemini"), Ids{});  // an element that is no object spoils the list
  server_.answerWith(200, "not json");
  EXPECT_EQ(list("gemini"), Ids{});
}

TEST_F(ProviderModels, BearerProvidersReadOnlyStatus200) {
  // 201 is a success status and the body is well formed, yet the list stays empty: these providers
  // are read more strictly than Gemini.
  server_.answerWith(201, R"({"data":[{"id":"glm-x"}]})");
  EXPECT_EQ(list("zhipu"), Ids{});
  // Here the status is right but data is an object, not a list, so there is nothing to read.
  server_.answerWith(200, R"({"data":{"id":"glm-x"}})");
  EXPECT_EQ(list("zhipu"), Ids{});
}

TEST_F(ProviderModels, LogLines) {
  ScopedMemoryLog log;
  list("claude");
  list("claude", "wrong-CANARY");
  // "[]" is valid JSON but not the expected object, and it is logged in the same way as text that
  // cannot be parsed.
  server_.answerWith(200, "[]");
  list("claude");
  EXPECT_EQ(log->lines(), (std::vector<std::string>{
                              "ui info: fetchModels: claude → 200, 205 bytes",
                              "ui info: fetchModels: claude: 3 models",
                              "ui info: fetchModels: claude → 401, 50 bytes",
                              "ui info: fetchModels: claude body: <private>",
                              "ui info: fetchModels: claude → 200, 2 bytes",
                              "ui error: fetchModels: claude: failed to parse JSON",
                          }));
  // Clears the earlier lines so that the second comparison covers only the calls that follow.
  log->clear();
  // Status 0 lifts the fixed answer: the server goes back to its own replies, as the five OpenAI
  // models below show.
  server_.answerWith(0, "");
  list("openai");
  list("qwen", "wrong-CANARY");
  list("gemini", "wrong-CANARY");  // Gemini's list logs nothing
  EXPECT_EQ(log->lines(), (std::vector<std::string>{
                              "ui info: fetchModels: <private> → 200, 202 bytes",
                              "ui info: fetchModels: <private>: 5 models",
                              "ui info: fetchModels: <private> → 401, 50 bytes",
                              "ui info: fetchModels: body: <private>",
                          }));
  EXPECT_FALSE(log->anyContains("CANARY"));
}

TEST(ProviderModelReading, IdsOfTheDataList) {
  // The order "b", "a" is kept, so sorting happens later, in the full path. Entries whose id is
  // null or missing are skipped.
  EXPECT_EQ(readModelIds(R"({"data":[{"id":"b"},{"id":"a"},{"id":null},{}]})"), (Ids{"b", "a"}));
  // An empty list is a successful reading, unlike nullopt, which means that the shape was wrong.
  // One element that is no object, as in the next case, is enough for nullopt.
  EXPECT_EQ(readModelIds(R"({"data":[]})"), Ids{});
  EXPECT_EQ(readModelIds(R"({"data":[{"id":"a"},"b"]})"), std::nullopt);
  EXPECT_EQ(readModelIds(R"([{"id":"a"}])"), std::nullopt);
  EXPECT_EQ(readModelIds(""), std::nullopt);
}

// A model list of half a million entries, within the answer limit, through the real transport
// and reader: every entry is read (how fast is the benchmark's business).
TEST_F(ProviderModels, AListOfHalfAMillionModelsIsReadWhole) {
  constexpr int kModels = 500'000;
  std::string body = R"({"data":[)";
  for (int i = 0; i < kModels; ++i) {
    if (i > 0) body += ',';
    // The remainder makes each id from q0 to q99999 appear five times, so a reader that dropped
    // duplicates would return only 100,000.
    body += R"({"id":"q)" + std::to_string(i % 100'000) + R"("})";
  }
  body += "]}";
  // The body comes to about 7.9 million bytes. Were it over the limit, the test would fail for its
  // size and say nothing about reading.
  ASSERT_LT(body.size(), kDefaultAnswerLimitBytes);
  server_.answerWith(200, body);
  const Ids ids = list("qwen");
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kModels));
  // Sorted by byte order, duplicates kept.
  EXPECT_EQ(ids.front(), "q0");
  // Bytes are compared from the left, not as numbers, so "q100" sorts before "q99"; q99999 is last
  // under either order.
  EXPECT_EQ(ids.back(), "q99999");
}
