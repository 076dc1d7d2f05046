// The polish worker against a loopback provider: requests one at a time with the 6-second
// spacing inside a batch, results delivered to the session, one warning per session.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/http.hpp"
#include "tests/Vocalquill/App/coordinator_fixture.hpp"
#include "tests/support/file_server.hpp"

namespace vqapp::testing {
namespace {

using namespace std::chrono_literals;

// Answers POST /polish with the scripted statuses in order (200 echoes "polished:" + body).
class PolishServer {
 public:
  std::string url() const { return server_.url("/polish"); }
  // Replaces whatever is left of an earlier script; it does not append to it.
  void script(std::deque<int> statuses) {
    std::lock_guard lock(mutex_);
    statuses_ = std::move(statuses);
  }
  // Hands back a copy made under the lock, so a test compares a list that a request still being
  // answered cannot change.
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  // Runs on a thread of the HTTP server while the test's thread may call script() or bodies(),
  // hence the lock. The body is recorded before the status is chosen, so refused requests count in
  // bodies() too.
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    bodies_.push_back(req.body);
    int status = 200;
    // An exhausted script means success: after script({429}) the first request gets 429 and the
    // second finds the queue empty and gets 200.
    if (!statuses_.empty()) {
      status = statuses_.front();
      statuses_.pop_front();
    }
    res.status = status;
    res.set_content(status == 200 ? "polished:" + req.body : "{}", "text/plain");
  }

  mutable std::mutex mutex_;
  std::deque<int> statuses_;
  std::vector<std::string> bodies_;
  // Last: it stops before what its handler uses goes.
  vq::test::FileServer server_{[this](httplib::Server& s) {
    s.Post("/polish",
           [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
  }};
};

class PolishWorkerTest : public ::testing::Test, public CoordinatorFixture {
 protected:
  PolishWorkerTest() {
    env.http = std::make_shared<CurlHttp>();
    // Members are constructed before this body runs, so the server can already give its address.
    core->polishUrl = server.url();
    // The marker in the key lets a test search the log for a leaked key.
    keys["gemini"] = "polish-key-CANARY";
    // An engine that needs no model, so that no missing-model notice is raised at the start.
    defaults->set("sttProvider", "SFSpeechRecognizer");
    defaults->set("customTerms", nlohmann::json::array({"Term"}));
    core->scannedTerms = {"Scanned"};
  }

  // The session must exist before it can be given a batch, so the start is drained first. Nothing
  // is sent until a test dispatches the batch on the session queue.
  void startWith(std::vector<PendingPolish> batch) {
    make()->start();
    drain();
    session().pending = std::move(batch);
  }

  PolishServer server;
};

TEST_F(PolishWorkerTest, ABatchIsSentInOrderSpacedAndDeliveredWithManualTermsOnly) {
  startWith({{{1}, "one"}, {{2}, "two"}, {{3}, "three"}});
  sessionQueue->async([this] { manager->dispatchPendingPolishes(); });
  drain();

  EXPECT_EQ(server.bodies(), (std::vector<std::string>{"one", "two", "three"}));
  // Three units give two pauses: the spacing lies between requests and is not added once per
  // request.
  EXPECT_EQ(pauses, (std::vector<Duration>{SessionManager::kPolishSpacing,
                                           SessionManager::kPolishSpacing}));
  ASSERT_EQ(session().delivered.size(), 3u);
  EXPECT_EQ(session().delivered[0],
            std::make_pair(std::uint64_t{1}, std::optional<std::string>("polished:one")));
  EXPECT_EQ(session().delivered[2],
            std::make_pair(std::uint64_t{3}, std::optional<std::string>("polished:three")));
  ASSERT_EQ(core->built.size(), 3u);
  // The scanned term set in the constructor must not appear here; only the manual one goes into
  // the polish request.
  EXPECT_EQ(core->built[0].terms, (std::vector<std::string>{"Term"}));
  EXPECT_EQ(core->built[0].apiKey, "polish-key-CANARY");
  EXPECT_FALSE(appState->notification());
  EXPECT_FALSE(logSink->anyContains("CANARY"));
}

TEST_F(PolishWorkerTest, RateLimitThenTransportFailureShowOneWarningAndKeepRawText) {
  server.script({429});
  startWith({{{1}, "one"}, {{2}, "two"}});
  sessionQueue->async([this] { manager->dispatchPendingPolishes(); });
  drain();
  ASSERT_EQ(session().delivered.size(), 2u);
  // A refused unit is still delivered, with no text in place of a polished one, and the batch goes
  // on to the next unit.
  EXPECT_EQ(session().delivered[0].second, std::nullopt);
  EXPECT_EQ(session().delivered[1].second, std::optional<std::string>("polished:two"));
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, SessionManager::kPolishRateLimitedWarning);
  EXPECT_EQ(appState->polishWarning(),
            std::optional<std::string>(SessionManager::kPolishRateLimitedWarning));
  EXPECT_TRUE(logSink->anyContains("polish: rate limited (429)"));

  // A later failure in the same session is only logged.
  core->polishUrl = "http://127.0.0.1:1/closed";
  session().pending = {{{3}, "three"}};
  sessionQueue->async([this] { manager->dispatchPendingPolishes(); });
  drain();
  EXPECT_TRUE(logSink->anyContains("polish: transport error:"));
  // The transport failure leaves the rate-limit message standing, since this session has already
  // had its warning.
  EXPECT_EQ(appState->notification()->message, SessionManager::kPolishRateLimitedWarning);

  // The notification passes with time, but the stored polish warning outlives it until the next
  // start clears it.
  advance(5s);
  EXPECT_FALSE(appState->notification());
  EXPECT_TRUE(appState->polishWarning());
  manager->start();
  drain();
  EXPECT_FALSE(appState->polishWarning());
}

TEST_F(PolishWorkerTest, NoKeyDropsTheBatchSilently) {
  keys.clear();
  startWith({{{1}, "one"}});
  sessionQueue->async([this] { manager->dispatchPendingPolishes(); });
  drain();
  // The batch is taken from the session although nothing can be sent. Unlike a 429, a missing key
  // delivers nothing at all, not even an empty result.
  EXPECT_EQ(session().drains, 1);
  EXPECT_TRUE(session().pending.empty());
  EXPECT_TRUE(server.bodies().empty());
  EXPECT_TRUE(session().delivered.empty());
}

TEST_F(PolishWorkerTest, UnitsOfAReleasedSessionAreNeitherSentNorDelivered) {
  startWith({{{1}, "one"}});
  sessionQueue->async([this] { manager->dispatchPendingPolishes(); });
  // Only the session queue runs here; a drain() would also run the polish queue and send the unit
  // before the restart.
  sessionQueue->runPending();  // queued on the polish queue, not run yet
  manager->restart();
  sessionQueue->runPending();  // teardown releases the session
  drain();
  EXPECT_TRUE(server.bodies().empty());
  // The front session is the released one and the back its replacement: the old unit must not
  // reach either.
  EXPECT_TRUE(core->sessions.front()->delivered.empty());
  EXPECT_TRUE(core->sessions.back()->delivered.empty());
}

}  // namespace
}  // namespace vqapp::testing
