/*
 * Runs the API key check through the real curl client against a local server that imitates the
 * providers and records what reaches it. A test makes a call, then looks at the verdict, the last
 * recorded request and, where it matters, the captured log lines. Replacing an address in the
 * origins or fixing the server's answer brings about the failure cases.
 */
#include <gtest/gtest.h>

#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Support/api_key_check.hpp"
#include "tests/support/fake_provider_server.hpp"

using namespace vqapp;
using vq::test::FakeProviderServer;
using vqapp::testing::ScopedMemoryLog;

namespace {

// The server is declared before the origins because their initialiser asks it for its address. The
// fixture is built anew for each test, so recorded requests and counts start from nothing.
class ApiKeyCheck : public ::testing::Test {
 protected:
  bool verify(const std::string& key, const std::string& provider,
              const std::string& model = "gemini-2.5-flash-lite") {
    return verifyAPIKey(http_, origins_, key, provider, model);
  }

  FakeProviderServer server_;
  CurlHttp http_;
  ProviderOrigins origins_ = ProviderOrigins::allAt(server_.origin());
};

constexpr const char* kGood = FakeProviderServer::kGoodKey;

}  // namespace

TEST_F(ApiKeyCheck, EachProvidersRequest) {
  ASSERT_TRUE(verify(kGood, "gemini"));
  // Read only after the asserted call, so that a record exists and the last one belongs to this
  // provider.
  auto gemini = server_.seen().back();
  EXPECT_EQ(gemini.method, "POST");
  EXPECT_EQ(gemini.path, "/v1beta/models/gemini-2.5-flash-lite:generateContent");
  EXPECT_EQ(gemini.query, std::string("key=") + kGood);
  EXPECT_EQ(gemini.header("Content-Type"), "application/json");
  EXPECT_EQ(gemini.body, R"({"contents":[{"parts":[{"text":"test"}]}]})");

  ASSERT_TRUE(verify(kGood, "claude"));
  auto claude = server_.seen().back();
  EXPECT_EQ(claude.method, "GET");
  // The model argument plays no part in this path; of the requests checked here, only Gemini's
  // names a model.
  EXPECT_EQ(claude.path, "/v1/models");
  EXPECT_EQ(claude.header("x-api-key"), kGood);
  EXPECT_EQ(claude.header("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(claude.hasHeader("Authorization"));
  EXPECT_EQ(claude.body, "");

  // These four providers differ only in path; method and authorisation header are the same.
  struct Bearer {
    const char* provider;
    const char* path;
  };
  for (const Bearer& b :
       {Bearer{"openai", "/v1/models"}, Bearer{"zhipu", "/api/paas/v4/models"},
        Bearer{"qwen", "/compatible-mode/v1/models"}, Bearer{"minimax", "/v1/openai/models"}}) {
    ASSERT_TRUE(verify(kGood, b.provider)) << b.provider;
    auto seen = server_.seen().back();
    EXPECT_EQ(seen.method, "GET") << b.provider;
    EXPECT_EQ(seen.path, b.path) << b.provider;
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + kGood) << b.provider;
    EXPECT_FALSE(seen.hasHeader("x-api-key")) << b.provider;
  }
}

TEST_F(ApiKeyCheck, OnlyA2xxAnswerIsValid) {
  struct Case {
    const char* key;
    bool valid;
  };
  for (const char* provider : {"gemini", "claude", "openai", "zhipu", "qwen", "minimax"}) {
    for (const Case& c :
         {Case{kGood, true}, Case{"wrong", false}, Case{FakeProviderServer::kLimitedKey, false},
          Case{FakeProviderServer::kBrokenKey, false}}) {
      EXPECT_EQ(verify(c.key, provider), c.valid) << provider << " " << c.key;
    }
  }
  // From here the server gives one fixed answer whatever the key. A made-up key passes with 204
  // and the good key fails with 403, so the status alone decides.
  server_.answerWith(204, "");
  EXPECT_TRUE(verify("anything", "openai"));
  server_.answerWith(403, "{}");
  EXPECT_FALSE(verify(kGood, "openai"));
}

TEST_F(ApiKeyCheck, GeminiFailsForAModelItDoesNotOffer) {
  EXPECT_TRUE(verify(kGood, "gemini", "gemini-2.5-flash"));
  // The key is good here, but the model is part of Gemini's URL, so a false result does not prove
  // that the key is wrong.
  EXPECT_FALSE(verify(kGood, "gemini", "gemini-9-imaginary"));
}

TEST_F(ApiKeyCheck, UnknownProviderOrUnparsableOriginSendsNothingAndLogsNothing) {
  ScopedMemoryLog log;
  EXPECT_FALSE(verify(kGood, "Gemini"));
  EXPECT_FALSE(verify(kGood, ""));
  // The origins are handed over on each call, so a change made now takes effect at once.
  origins_.claude = "not a url";
  EXPECT_FALSE(verify(kGood, "claude"));
  // A count of zero separates a refusal before sending from a request that was sent and rejected.
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_TRUE(log->records().empty());
}

TEST_F(ApiKeyCheck, LogLinesCarryHostAndStatusButNoKey) {
  ScopedMemoryLog log;
  ASSERT_TRUE(verify(kGood, "openai"));
  ASSERT_FALSE(verify("wrong-CANARY-key", "claude"));
  EXPECT_EQ(log->lines(), (std::vector<std::string>{
                              "ui info: verify: <private> → 200 OK",
                              "ui error: verify: <private> → 401: <private>",
                          }));
  EXPECT_FALSE(log->anyContains("CANARY"));
}

TEST_F(ApiKeyCheck, FailedExchangeForGeminiLeavesNoPartOfTheKeyInTheLog) {
  ScopedMemoryLog log;
  // Gemini's key is part of the URL, so an error text that quotes the URL would carry the key
  // along. That is why the whole failure message is masked in the log.
  origins_.gemini = "http://127.0.0.1:1";  // nobody listens there
  EXPECT_FALSE(verify(kGood, "gemini"));
  // Asserted first, because the next line indexes into the list.
  ASSERT_EQ(log->lines().size(), 1u);
  EXPECT_EQ(log->lines()[0], "ui error: verify: <private> → <private>");
  EXPECT_FALSE(log->anyContains("CANARY"));
}

TEST_F(ApiKeyCheck, RedirectsAreNotFollowed) {
  // The target is a path on this same server, so following the redirect would show up as a second
  // request.
  server_.answerWith(302, "", server_.origin() + "/v1/models");
  EXPECT_FALSE(verify(kGood, "openai"));
  EXPECT_EQ(server_.requestCount(), 1u);
}

TEST_F(ApiKeyCheck, EmptyKeyIsSentAsItIs) {
  EXPECT_FALSE(verify("", "gemini"));
  EXPECT_EQ(server_.seen().back().query, "key=");
  // (The test server drops headers with empty values, so only the request itself shows.)
  std::size_t before = server_.requestCount();
  // Nothing in the recorded headers can be compared here, so the rise of the count by one is the
  // proof that the request went out.
  EXPECT_FALSE(verify("", "claude"));
  EXPECT_EQ(server_.requestCount(), before + 1);
}

TEST_F(ApiKeyCheck, CharactersThatWouldChangeTheRequestAreEncodedOrRefused) {
  // In Gemini's URL the key and the model stay one value each.
  EXPECT_FALSE(verify("a&b#c/d?e", "gemini", "gemini-2.5-flash-lite?x=1#y"));
  auto seen = server_.seen().back();
  EXPECT_EQ(seen.path, "/v1beta/models/gemini-2.5-flash-lite%3Fx%3D1%23y:generateContent");
  EXPECT_EQ(seen.query, "key=a%26b%23c%2Fd%3Fe");

  // A key that would end its header line is never sent.
  ScopedMemoryLog log;
  std::size_t before = server_.requestCount();
  // Gemini is left out because its key does not travel in a header.
  for (const char* provider : {"claude", "openai", "zhipu", "qwen", "minimax"}) {
    // Called directly, because the bool from verify could not tell a key that was never sent from
    // one that was refused.
    EXPECT_EQ(checkAPIKey(http_, origins_, "sk-CANARY\r\nX-Injected: 1", provider, "m"),
              KeyCheckResult::keyNotSendable)
        << provider;
  }
  EXPECT_EQ(server_.requestCount(), before);
  EXPECT_FALSE(log->anyContains("CANARY"));
  // Gemini's key travels encoded, so a line break in it is just a wrong key.
  EXPECT_EQ(checkAPIKey(http_, origins_, "k\r\ney", "gemini", "gemini-2.5-flash-lite"),
            KeyCheckResult::invalid);
  EXPECT_EQ(server_.seen().back().query, "key=k%0D%0Aey");
}
