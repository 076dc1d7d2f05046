/*
 * Sends requests through the transport service and libcurl to local test servers and checks what
 * comes back. The first group pins the exchange itself: HTTP statuses are returned as responses,
 * headers and body arrive as given, and failures become a message without the query. The second
 * builds the transport as the application does, with the answer limit in an in-memory settings
 * store, and serves bodies on both sides of that limit. The stalling handler waits on a condition
 * variable that the server object's destructor signals, so that the server can then stop.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Vocalquill/App/system_http.hpp"
#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Services/http_transport_service.hpp"
#include "tests/support/file_server.hpp"
#include "tests/support/gzip_bytes.hpp"

using namespace std::chrono_literals;
using namespace vqapp;

namespace {

// Stands out in any text, so a search of messages and logs shows whether a key leaked.
const std::string kCanary = "AIzaCANARY0000key";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// A loopback server whose handlers record what arrived.
class LoopbackServer {
 public:
  ~LoopbackServer() {
    {
      // The flag changes under the mutex so that a handler between checking it and going to sleep
      // cannot miss the wake-up.
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  httplib::Request last() {
    // Returns a copy made under the lock, because handlers write last_ on the server's threads.
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  void handlers(httplib::Server& s) {
    s.Post("/status/429", [](const httplib::Request&, httplib::Response& res) {
      res.status = 429;
      res.set_content("{\"error\":\"rate limited\"}", "application/json");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      last_ = req;
      res.status = 200;
      res.set_content("ok", "text/plain");
    });
    s.Get("/redirect",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/empty"); });
    // Answers once the test is over: the client gives up first.
    s.Post("/stall", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // Waiting gives up the mutex, so other handlers and the destructor can still take it.
      released_.wait(lock, [this] { return release_; });
      res.status = 200;
    });
  }

  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  httplib::Request last_;
  // Last: it stops, once the stalled answer is released, before what its handlers use goes.
  vq::test::FileServer server_{[this](httplib::Server& s) { handlers(s); }};
};

// A port on 127.0.0.1 with nobody listening.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is zero, so the system picks a free one; getsockname then reads back which.
  // The socket never listens, and closing it leaves the port refusing connections.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

class HttpTransport : public ::testing::Test {
 protected:
  LoopbackServer server;
  HttpTransportService transport{std::make_shared<CurlHttp>(),
                                 HttpTransportTimeouts{5000ms, 5000ms}};
  // Gives up on a stalled exchange quickly, so the time-out test waits a fifth of a second.
  HttpTransportService impatient{std::make_shared<CurlHttp>(),
                                 HttpTransportTimeouts{5000ms, 200ms}};
  vqapp::testing::ScopedMemoryLog log;
};

}  // namespace

TEST_F(HttpTransport, EveryStatusIsAResponseWithItsBody) {
  struct Case {
    std::string method, path;
    std::uint16_t status;
    std::string body;
  };
  for (const auto& c : std::vector<Case>{
           {"POST", "/status/429", 429, "{\"error\":\"rate limited\"}"},
           {"GET", "/empty", 200, ""},
           {"GET", "/missing", 404, "<html>Not Found</html>"},
           // Redirects come back as they are; a request carrying a key is never re-sent.
           {"GET", "/redirect", 302, ""},
       }) {
    auto result = transport.send(HttpRequest{server.url(c.path), c.method, {}, {}});
    ASSERT_TRUE(result.ok()) << c.path;
    const auto& response = std::get<HttpResponse>(result.value);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(text(response.body), c.body) << c.path;
  }
}

TEST_F(HttpTransport, SendsHeadersAndBodyAsBuiltWithTheLastOfARepeatedName) {
  // Two of the names differ only in case. They count as one header, and the later value has to
  // win.
  HttpRequest request{server.url("/echo"),
                      "POST",
                      {{"Content-Type", "text/plain"},
                       {"x-api-key", kCanary},
                       {"content-type", "application/json"}},
                      bytes(std::string("{\"a\":1}\0tail", 12))};
  auto result = transport.send(request);
  ASSERT_TRUE(result.ok());
  auto req = server.last();
  EXPECT_EQ(req.get_header_value_count("Content-Type"), 1u);
  EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(req.get_header_value("x-api-key"), kCanary);
  // The explicit length of 12 keeps the zero byte and what follows: 7 characters of JSON, the
  // zero, then 4 more. Without it the string would end after 7.
  EXPECT_EQ(req.body, std::string("{\"a\":1}\0tail", 12));
  // libcurl can add this header to a POST by itself.
  EXPECT_FALSE(req.has_header("Expect"));
}

TEST_F(HttpTransport, EmptyHeadersAndEmptyBodyAreSentAsSuch) {
  auto result = transport.send(HttpRequest{server.url("/echo"), "POST", {}, {}});
  ASSERT_TRUE(result.ok());
  auto req = server.last();
  EXPECT_EQ(req.body, "");
  // libcurl gives a POST a form content type by default; a request built without one must go out
  // without one.
  EXPECT_FALSE(req.has_header("Content-Type"));
  EXPECT_EQ(req.get_header_value("Content-Length"), "0");
}

TEST_F(HttpTransport, FailuresAreRequestFailedWithoutTheQuery) {
  struct Case {
    std::string url;
    std::string expected;  // exact message, or empty to only check it is not empty
  };
  // The key travels in the query here and in a header below, so both ways of leaking it into a
  // message or the log are covered.
  const std::string query = "?key=" + kCanary;
  for (const auto& c : std::vector<Case>{
           {"", "Invalid URL: "},
           {"not a url", "Invalid URL: not a url"},
           {"https://bad host/v1" + query, "Invalid URL: https://bad host/v1"},
           {"http://127.0.0.1:" + std::to_string(closedPort()) + "/v1" + query, ""},
           {server.url("/stall") + query, "The request timed out."},
           {"file:///etc/hostname" + query, ""},
       }) {
    auto result = impatient.send(HttpRequest{c.url, "POST", {{"x-goog-api-key", kCanary}}, {}});
    ASSERT_FALSE(result.ok()) << c.url;
    const auto& message = std::get<TransportError>(result.value).message();
    // An empty expectation marks rows whose wording is left open; they still need some message,
    // and one without the key.
    if (c.expected.empty()) {
      EXPECT_FALSE(message.empty()) << c.url;
    } else {
      EXPECT_EQ(message, c.expected) << c.url;
    }
    EXPECT_EQ(message.find(kCanary), std::string::npos) << message;
  }
  EXPECT_FALSE(log->anyContains(kCanary));
}

TEST_F(HttpTransport, ConcurrentCallsEachGetTheirOwnAnswer) {
  std::vector<std::thread> threads;
  // Counts only 429 answers. An answer with another status adds no failure in the thread but
  // leaves the total below 4, which the check after the joins catches.
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto result = transport.send(HttpRequest{server.url("/status/429"), "POST", {}, {}});
      if (result.ok() && std::get<HttpResponse>(result.value).status == 429) {
        ++ok;
      } else if (!result.ok()) {
        ADD_FAILURE() << std::get<TransportError>(result.value).message();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
}

namespace {

constexpr std::uint64_t kLimit = 1 << 20;

// Bytes that do not repeat in a way a server could compress away.
std::string patterned(std::size_t size) {
  std::string body(size, '\0');
  // Depends only on the index, so two calls with the same size give equal bodies and a test can
  // rebuild what it served. Index 1 gives 7919 >> 3 = 989, stored as its low byte, 0xDD.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7919) >> 3);
  return body;
}

// The transport as the application builds it: its answer limit comes from the settings.
class AnswerLimit : public ::testing::Test {
 protected:
  // Runs after the members are initialised, so the transport already exists when the limit is set
  // and has to look it up later.
  AnswerLimit() { defaults->set("httpAnswerLimitBytes", kLimit); }

  SendResult post(const std::string& path) {
    return transport.send(HttpRequest{server.url(path), "POST", {}, bytes("{}")});
  }

  vq::test::FileServer server;
  // Must stay above transport, whose initialiser passes it on.
  std::shared_ptr<vqapp::testing::MemoryDefaults> defaults =
      std::make_shared<vqapp::testing::MemoryDefaults>();
  HttpTransportService transport{makeSystemHttp(defaults), HttpTransportTimeouts{5000ms, 5000ms}};
};

}  // namespace

TEST_F(AnswerLimit, AnswersBeyondTheLimitFailBeforeTheyAreHeldWhole) {
  const vq::test::FileServer::Headers gzip = {{"Content-Encoding", "gzip"}};
  // 64 MiB of zeros in a few tens of kilobytes.
  server.serve("/bomb", vq::test::gzipOfZeros(64 << 20), 200, gzip);
  // A compressed stream that never yields a byte: only its compressed size can end it.
  server.stream("/empty-blocks", vq::test::emptyDeflateBlocks(4096), 0, gzip,
                vq::test::gzipHeader());
  server.serve("/announced", patterned(kLimit + 1));
  server.stream("/endless", patterned(16384), 0);
  // 1048576 / 64 + 1 = 16385 pieces of 64 bytes make 1048640, so only the last piece crosses the
  // limit.
  server.stream("/dripped", std::string(64, 'x'), kLimit / 64 + 1);
  // The body of a redirect counts against the limit like that of any other answer.
  server.serve("/redirect", patterned(kLimit + 1), 302, {{"Location", "/elsewhere"}});
  for (const char* path :
       {"/bomb", "/empty-blocks", "/announced", "/endless", "/dripped", "/redirect"}) {
    auto result = post(path);
    ASSERT_FALSE(result.ok()) << path;
    // The number in the text is kLimit written out; change both together.
    EXPECT_EQ(std::get<TransportError>(result.value).message(),
              "The server's answer exceeds the size limit of 1048576 bytes.")
        << path;
  }
}

TEST_F(AnswerLimit, AnswersWithinTheLimitArriveWholeAndDecompressed) {
  const std::string json = R"({"candidates":[{"content":{"parts":[{"text":"hi"}]}}]})";
  server.serve("/gzip", vq::test::gzipOf(json), 200, {{"Content-Encoding", "gzip"}});
  // Exactly kLimit bytes pass here while one more fails in the test above, so the limit itself is
  // still allowed.
  server.serve("/exact", patterned(kLimit));
  server.stream("/dripped", std::string(64, 'x'), 100);
  struct Case {
    std::string path;
    std::string body;
  };
  for (const Case& c : {Case{"/gzip", json}, Case{"/exact", patterned(kLimit)},
                        Case{"/dripped", std::string(6400, 'x')}}) {
    auto result = post(c.path);
    // The error is only read when the assertion fails; on a successful result this std::get would
    // throw.
    ASSERT_TRUE(result.ok()) << c.path << ": " << std::get<TransportError>(result.value).message();
    const auto& response = std::get<HttpResponse>(result.value);
    EXPECT_EQ(response.status, 200) << c.path;
    // Compared inside EXPECT_TRUE, so a mismatch reports the path and not two bodies of up to 1
    // MiB.
    EXPECT_TRUE(text(response.body) == c.body) << c.path;
  }
}

TEST_F(AnswerLimit, AChangedSettingAppliesToTheNextRequest) {
  server.serve("/big", patterned(kLimit + 1));
  EXPECT_FALSE(post("/big").ok());
  // The same transport object is used before and after, which shows that the limit is read anew
  // and not fixed at construction.
  defaults->set("httpAnswerLimitBytes", 2 * kLimit);
  auto result = post("/big");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(std::get<HttpResponse>(result.value).body.size(), kLimit + 1);
  // Without the setting, the default of a few megabytes holds.
  defaults->remove("httpAnswerLimitBytes");
  // Together the two checks bracket the default: 1048577 bytes pass and 9 MiB do not.
  server.serve("/huge", patterned(9 << 20));
  EXPECT_TRUE(post("/big").ok());
  EXPECT_FALSE(post("/huge").ok());
}
