#pragma once

// A loopback HTTP server on 127.0.0.1 that answers like the six LLM providers' key checks and
// model lists. Header-only: a test using it links PkgConfig::HTTPLIB.
//
// The key decides the answer: kGoodKey gets 200, kLimitedKey 429, kBrokenKey 500, any other key
// 401. Gemini's generateContent also answers 404 for a model it does not offer. `answerWith`
// replaces every answer with a fixed status and body; `holdAnswers` makes it a slow provider, one
// that answers only once the test lets it. Every request is recorded.

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/file_server.hpp"
#include "tests/support/test_limits.hpp"

namespace vq::test {

class FakeProviderServer {
 public:
  static constexpr const char* kGoodKey = "good-key-CANARY-9f8e7d";
  static constexpr const char* kLimitedKey = "limited-key-CANARY-1a2b";
  static constexpr const char* kBrokenKey = "broken-key-CANARY-3c4d";

  struct Seen {
    std::string method;
    std::string path;   // as sent, not decoded
    std::string query;  // as sent, after "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const {
      for (const auto& [n, v] : headers) {
        if (n == name) return v;
      }
      return {};
    }
    bool hasHeader(const std::string& name) const {
      for (const auto& [n, v] : headers) {
        if (n == name) return true;
      }
      return false;
    }
  };

  ~FakeProviderServer() { releaseAnswers(); }

  std::string origin() const { return server_.origin(); }

  // Every later request is recorded at once and answered only after releaseAnswers (or, should
  // the test never release it, once limits::kReaction has passed).
  void holdAnswers() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void releaseAnswers() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    released_.notify_all();
  }

  // Every later request gets this status and body (and Location, when given), whatever it
  // asks.
  void answerWith(int status, std::string body, std::string location = {}) {
    std::lock_guard lock(mutex_);
    fixedStatus_ = status;
    fixedBody_ = std::move(body);
    fixedLocation_ = std::move(location);
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t requestCount() const { return seen().size(); }

 private:
  void handlers(httplib::Server& s) {
    s.Post(R"(/v1beta/models/(.*):generateContent)",
           [this](const httplib::Request& req, httplib::Response& res) {
             if (recordAndOverride(req, res)) return;
             int status = statusForKey(req.get_param_value("key"));
             if (status == 200 && req.matches[1] != "gemini-2.5-flash-lite" &&
                 req.matches[1] != "gemini-2.5-flash") {
               status = 404;
             }
             res.status = status;
             res.set_content(status == 200 ? R"({"candidates":[]})"
                                           : R"({"error":{"code":)" + std::to_string(status) + "}}",
                             "application/json");
           });
    s.Get("/v1beta/models", [this](const httplib::Request& req, httplib::Response& res) {
      if (recordAndOverride(req, res)) return;
      int status = statusForKey(req.get_param_value("key"));
      res.status = status == 401 ? 400 : status;
      res.set_content(status == 200 ? geminiList() : R"({"error":{"code":400}})",
                      "application/json");
    });
    // Claude and OpenAI share the path; the headers tell them apart.
    s.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
      if (recordAndOverride(req, res)) return;
      if (req.has_header("x-api-key")) {
        bool versioned = req.get_header_value("anthropic-version") == "2023-06-01";
        answerList(res, versioned ? statusForKey(req.get_header_value("x-api-key")) : 400,
                   R"({"data":[{"id":"claude-sonnet-4-5"},{"id":"claude-haiku-4-5"},
                       {"id":"claude-"},{"id":"Claude-upper"},{"name":"claude-no-id"},
                       {"id":7},{"id":"legacy-model"}]})");
      } else {
        answerList(res, statusForBearer(req),
                   R"({"data":[{"id":"gpt-4o-mini"},{"id":"o3"},{"id":"o3-mini"},
                       {"id":"dall-e-3"},{"id":"gpt-4o"},{"id":"o1-preview"},
                       {"id":"whisper-1"},{"id":"gpt-4o-mini"}]})");
      }
    });
    auto bearerList = [this](const char* ids) {
      return [this, ids](const httplib::Request& req, httplib::Response& res) {
        if (recordAndOverride(req, res)) return;
        answerList(res, statusForBearer(req), ids);
      };
    };
    s.Get("/api/paas/v4/models",
          bearerList(R"({"data":[{"id":"glm-4-plus"},{"id":"glm-4-flash"}]})"));
    s.Get("/compatible-mode/v1/models",
          bearerList(R"({"data":[{"id":"qwen-turbo"},{"id":"qwen-max"},{"id":"qwen-plus"}]})"));
    s.Get("/v1/openai/models",
          bearerList(R"({"object":"list","data":[{"id":"MiniMax-M2.5"},{"id":"MiniMax-M1"}]})"));
  }

  static std::string geminiList() {
    return R"({"models":[
      {"name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent","countTokens"]},
      {"name":"models/text-embedding-004","supportedGenerationMethods":["embedContent"]},
      {"name":"gemini-2.5-flash-lite","supportedGenerationMethods":["generateContent"]},
      {"name":"models/gemini-2.5-flash","supportedGenerationMethods":["generateContent"]},
      {"name":"models/odd-methods","supportedGenerationMethods":["generateContent",3]},
      {"displayName":"no name","supportedGenerationMethods":["generateContent"]},
      {"name":"models/no-methods"}]})";
  }

  static int statusForKey(const std::string& key) {
    if (key == kGoodKey) return 200;
    if (key == kLimitedKey) return 429;
    if (key == kBrokenKey) return 500;
    return 401;
  }

  static int statusForBearer(const httplib::Request& req) {
    std::string auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) != 0) return 401;
    return statusForKey(auth.substr(7));
  }

  static void answerList(httplib::Response& res, int status, const char* ids) {
    res.status = status;
    res.set_content(
        status == 200 ? std::string(ids) : R"({"error":{"message":"Incorrect API key provided"}})",
        "application/json");
  }

  // Records the request (before answering, so a test that got the answer finds the record) and
  // applies `answerWith`.
  bool recordAndOverride(const httplib::Request& req, httplib::Response& res) {
    auto q = req.target.find('?');
    Seen seen{req.method, req.target.substr(0, q), {}, {}, req.body};
    if (q != std::string::npos) seen.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) seen.headers.emplace_back(name, value);
    std::unique_lock lock(mutex_);
    seen_.push_back(std::move(seen));
    released_.wait_for(lock, limits::kReaction, [this] { return !holding_; });
    if (fixedStatus_ == 0) return false;
    res.status = fixedStatus_;
    if (!fixedLocation_.empty()) res.set_header("Location", fixedLocation_);
    res.set_content(fixedBody_, "application/json");
    return true;
  }

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool holding_ = false;
  std::vector<Seen> seen_;
  int fixedStatus_ = 0;
  std::string fixedBody_;
  std::string fixedLocation_;
  // Last: it stops before what its handlers use goes.
  FileServer server_{[this](httplib::Server& s) { handlers(s); }};
};

}  // namespace vq::test
