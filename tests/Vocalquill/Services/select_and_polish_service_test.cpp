#include "Vocalquill/Services/select_and_polish_service.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/memory_pasteboard.hpp"
#include "Vocalquill/Platform/Testing/recording_key_synth.hpp"

namespace vqapp {
namespace {

using namespace std::chrono_literals;
using testing::ManualQueue;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct BuildCall {
  std::string rawText, instructions, apiKey, provider, model;
  std::vector<std::string> customTerms;
};

// The core's two functions: the request names its inputs, and only a 200 answer carries text
// (its body).
class FakeCore final : public SelectPolishCore {
 public:
  HttpRequest build_select_polish_request(const std::string& rawText,
                                          const std::string& instructions,
                                          const std::string& apiKey,
                                          const std::vector<std::string>& customTerms,
                                          const std::string& provider,
                                          const std::string& model) override {
    std::lock_guard lock(mutex);
    builds.push_back({rawText, instructions, apiKey, provider, model, customTerms});
    return HttpRequest{"https://llm.invalid/v1", "POST", {}, bytes(rawText)};
  }
  std::optional<std::string> parse_polish_response(const HttpResponse& response,
                                                   const std::string&) override {
    if (response.status != 200 || response.body.empty()) return std::nullopt;
    return std::string(response.body.begin(), response.body.end());
  }
  std::mutex mutex;
  std::vector<BuildCall> builds;
};

class FakeTransport final : public FfiLlmTransport {
 public:
  SendResult send(const HttpRequest&) override {
    std::lock_guard lock(mutex);
    ++sends;
    sendThread = std::this_thread::get_id();
    return answer;
  }
  std::mutex mutex;
  int sends = 0;
  std::thread::id sendThread;
  SendResult answer{HttpResponse{200, bytes("潤飾後的文字")}};
};

class SelectAndPolishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user's clipboard: two items with several types each.
    userClipboard = {
        PasteboardItem{{{"text/plain", "my-secret-password"}, {"text/html", "<b>x</b>"}}},
        PasteboardItem{{{"image/png", std::string("\x89PNG\0\1", 6)}}}};
    pasteboard->writeItems(userClipboard);
    // The focused application answers the copy with its selection and reads the paste.
    keys->onPost = [this](Keystroke k) {
      if (k.keyCode == kKeyCodeC && selection) pasteboard->writeString(*selection);
      if (k.keyCode == kKeyCodeV) pasted = pasteboard->text();
    };
    defaults->set("provider", "claude");
    defaults->set("model", "claude-haiku");
    defaults->set("customTerms", std::vector<std::string>{"Vocalquill"});
    service = std::make_shared<SelectAndPolishService>(SelectAndPolishService::Dependencies{
        transport, core, pasteboard, keys, defaults,
        [this](const std::string& provider) -> std::optional<std::string> {
          if (provider == "claude" && hasKey) return std::string("sk-canary-123");
          return std::nullopt;
        },
        main, requestQueue});
    service->onError = [this](const std::string& m) { errors.push_back(m); };
  }

  // Plays the main queue until the run has ended (the exchange runs on its own thread).
  void finishRun() {
    for (int i = 0; i < 5000 && service->isRunning(); ++i) {
      main->advance(10ms);
      if (main->pendingCount() == 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(service->isRunning());
  }

  std::vector<PasteboardItem> userClipboard;
  testing::ScopedMemoryLog log;
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
  std::shared_ptr<SerialQueue> requestQueue = std::make_shared<SerialQueue>("test.polish");
  std::shared_ptr<testing::MemoryPasteboard> pasteboard =
      std::make_shared<testing::MemoryPasteboard>();
  std::shared_ptr<testing::RecordingKeySynth> keys = std::make_shared<testing::RecordingKeySynth>();
  std::shared_ptr<testing::MemoryDefaults> defaults = std::make_shared<testing::MemoryDefaults>();
  std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<SelectAndPolishService> service;
  std::optional<std::string> selection = std::string("這是選取的文字");
  std::optional<std::string> pasted;
  std::vector<std::string> errors;
  bool hasKey = true;
};

TEST_F(SelectAndPolishTest, PolishesTheSelectionAndPutsTheClipboardBack) {
  defaults->set("selectPolishPrompt", "寫得正式一點");
  service->run();
  finishRun();
  EXPECT_EQ(pasted, "潤飾後的文字");
  EXPECT_EQ(keys->posted(),
            (std::vector<Keystroke>{{kKeyCodeC, kCommandFlag}, {kKeyCodeV, kCommandFlag}}));
  EXPECT_EQ(pasteboard->items(), userClipboard);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(core->builds.size(), 1u);
  const auto& b = core->builds[0];
  EXPECT_EQ(b.rawText, "這是選取的文字");
  EXPECT_EQ(b.instructions, "寫得正式一點");
  EXPECT_EQ(b.apiKey, "sk-canary-123");
  EXPECT_EQ(b.provider, "claude");
  EXPECT_EQ(b.model, "claude-haiku");
  EXPECT_EQ(b.customTerms, std::vector<std::string>{"Vocalquill"});
  EXPECT_NE(transport->sendThread, std::this_thread::get_id())
      << "the exchange must not run on the main queue";
  EXPECT_TRUE(log->anyContains("selectAndPolish: polishing 7 chars"));
  EXPECT_TRUE(log->anyContains("selectAndPolish: done"));
  EXPECT_FALSE(log->anyContains("sk-canary"));
  EXPECT_FALSE(log->anyContains("選取"));
}

TEST_F(SelectAndPolishTest, AbsentPromptMeansEmptyInstructionsAndDefaultProvider) {
  defaults->remove("provider");
  defaults->remove("model");
  service = std::make_shared<SelectAndPolishService>(SelectAndPolishService::Dependencies{
      transport, core, pasteboard, keys, defaults,
      [](const std::string& provider) -> std::optional<std::string> {
        return "key-for-" + provider;
      },
      main, requestQueue});
  service->run();
  finishRun();
  ASSERT_EQ(core->builds.size(), 1u);
  EXPECT_EQ(core->builds[0].instructions, "");
  EXPECT_EQ(core->builds[0].provider, "gemini");
  EXPECT_EQ(core->builds[0].model, "gemini-2.5-flash-lite");
}

TEST_F(SelectAndPolishTest, SecondRunWhileOneIsInFlightIsIgnored) {
  service->run();
  service->run();
  EXPECT_TRUE(log->anyContains("selectAndPolish: already in-flight, ignoring"));
  finishRun();
  EXPECT_EQ(transport->sends, 1);
  EXPECT_EQ(keys->posted().size(), 2u);
  EXPECT_EQ(pasted, "潤飾後的文字");
  // Once it has ended, the next run goes ahead.
  service->run();
  finishRun();
  EXPECT_EQ(transport->sends, 2);
}

TEST_F(SelectAndPolishTest, NothingUsableCopiedEndsTheRunSilently) {
  struct Case {
    const char* name;
    std::optional<std::string> selection;
    bool hasKey;
  };
  const std::vector<Case> cases = {
      {"one grapheme (e + combining acute)", std::string("e\xCC\x81"), true},
      {"copy changed nothing: the old clipboard is never sent", std::nullopt, true},
      {"no API key for the provider", std::string("兩個字以上"), false},
  };
  for (const auto& c : cases) {
    selection = c.selection;
    hasKey = c.hasKey;
    service->run();
    finishRun();
    EXPECT_EQ(transport->sends, 0) << c.name;
    EXPECT_TRUE(errors.empty()) << c.name;
    EXPECT_EQ(pasteboard->items(), userClipboard) << c.name;
    EXPECT_EQ(keys->posted().size(), 1u) << c.name;  // the copy only
    keys->clear();
  }
  EXPECT_TRUE(log->anyContains("selectAndPolish: clipboard empty after ⌘C, aborting"));
  EXPECT_TRUE(log->anyContains("selectAndPolish: no API key for provider claude"));
}

TEST_F(SelectAndPolishTest, FailedAnswersShowTheirTextOnTheBadge) {
  struct Case {
    SendResult answer;
    const char* message;
    const char* logLine;
  };
  const std::vector<Case> cases = {
      {SendResult{HttpResponse{429, bytes("{}")}}, "超過頻率限制",
       "selectAndPolish: rate limited (429)"},
      {SendResult{HttpResponse{401, bytes("{}")}}, "潤飾失敗",
       "selectAndPolish: parse failed (status=401)"},
      {SendResult{HttpResponse{200, {}}}, "潤飾失敗", "selectAndPolish: parse failed (status=200)"},
      {SendResult{TransportError{TransportError::RequestFailed{"Could not connect to server"}}},
       "網路錯誤", "selectAndPolish: transport error: Could not connect to server"},
  };
  for (const auto& c : cases) {
    transport->answer = c.answer;
    errors.clear();
    service->run();
    finishRun();
    EXPECT_EQ(errors, std::vector<std::string>{c.message});
    EXPECT_TRUE(log->anyContains(c.logLine)) << c.logLine;
    EXPECT_EQ(pasteboard->items(), userClipboard) << c.message;
    EXPECT_FALSE(pasted) << "nothing is pasted after a failure";
  }
}

}  // namespace
}  // namespace vqapp
