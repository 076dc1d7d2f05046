// Long texts from outside through the shell's binding and the real core: a partial of
// megabytes, provider errors of megabytes. Each is handled whole, and what reaches a notice or
// a log line stays a few hundred characters. (How fast: bench_long_texts.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Vocalquill/Binding/Objects.hpp"
#include "Vocalquill/Binding/vocalquill_ffi.hpp"
#include "tests/support/capture.hpp"

namespace vqapp {
namespace {

std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The longest a notice built from an error text from outside can be: its own words and 300
// characters of the text (at most four bytes each) with "…" and a masked key's spare length.
constexpr std::size_t kNoticeBound = 64 + 300 * 4 + 16;
// The longest stderr line of the core, line feed included.
constexpr std::size_t kLineBound = 2000 + 4;

class Engine : public FfiSttCallback {
 public:
  std::string finalText;
  void start_streaming(RecordingMode) override {}
  FinalTranscript stop_streaming() override { return {finalText, std::nullopt}; }
};
class Injector : public FfiTextInjectorCallback {
 public:
  std::vector<std::string> commits;
  SegmentHandle begin_segment() override { return {1}; }
  InjectionResult update_segment(SegmentHandle, const std::string&) override { return {}; }
  InjectionResult replace_segment(SegmentHandle, const std::string&) override { return {}; }
  InjectionResult commit_all_via_clipboard(const std::string& t) override {
    commits.push_back(t);
    return {};
  }
};
class Transport : public FfiLlmTransport {
 public:
  SendResult answer{HttpResponse{200, {}}};
  SendResult send(const HttpRequest&) override { return answer; }
};
class Ui : public FfiUiCallback {
 public:
  std::vector<std::string> notices;
  std::string live;
  void on_state_change(SessionState) override {}
  void show_notification(const std::string& m, NotificationLevel) override { notices.push_back(m); }
  void on_live_transcript(const std::string& t) override { live = t; }
};

std::size_t longestLine(const std::string& text) {
  std::size_t longest = 0, start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    longest = std::max(longest, end - start);
    start = end;
  }
  return longest;
}

// A partial of megabytes without a single mark: cut into 300-character sentences, all of it
// shown live and committed at the stop, nothing lost or doubled. Stray bytes arrive as U+FFFD.
TEST(LongTexts, PartialOfMegabytesWithoutMarks) {
  const struct {
    const char* name;
    std::string partial;
    std::string shown;
  } cases[] = {
      {"5 MB of Chinese", times("我們", 850'000), times("我們", 850'000)},
      {"5 MB of ASCII", times("abcdefghij", 500'000), times("abcdefghij", 500'000)},
      {"stray bytes", times("a\xFF", 100'000), times("a\uFFFD", 100'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = std::make_shared<Engine>();
    auto injector = std::make_shared<Injector>();
    auto ui = std::make_shared<Ui>();
    FfiSession session(engine, injector, std::make_shared<Transport>(), ui, std::nullopt, false, {},
                       "gemini", "m");
    session.onTriggerEvent(TriggerEvent::holdStart);
    vq::test::FdCapture err;
    session.onPartialTranscript(c.partial);
    EXPECT_TRUE(ui->live == c.shown) << ui->live.size() << " bytes shown";
    engine->finalText = c.shown;  // an engine's final transcript is UTF-8 (a record's string)
    session.onTriggerEvent(TriggerEvent::holdRelease);
    ASSERT_EQ(injector->commits.size(), 1u);
    EXPECT_TRUE(injector->commits[0] == c.shown)
        << injector->commits[0].size() << " bytes committed";
    EXPECT_LE(longestLine(err.text()), kLineBound);
  }
}

// Errors of megabytes from a provider or the transport, at the end of a dictation with
// polishing: the notice and every stderr line stay short, and a key is masked before the cut.
TEST(LongTexts, ErrorsOfMegabytesReachNoticesAndLogsCut) {
  const std::string key = "sk-proj-CANARY-LONGTEXT-0123456789";
  const auto answer = [](const std::string& body) {
    return SendResult{HttpResponse{200, std::vector<std::uint8_t>(body.begin(), body.end())}};
  };
  const struct {
    const char* name;
    std::string provider;
    std::string sessionKey;
    SendResult answer;
    std::string noticeStart;
    bool masked;
  } cases[] = {
      {"8 MB error message", "openai", key,
       answer(R"({"error":{"message":")" + times("x", 8 << 20) + R"("}})"),
       "Polish failed: Failed to parse LLM response: xxx", false},
      // "HTTP 403: " and 285 characters: the key starts before the cut and ends after it.
      {"8 MB error with the key across the cut", "gemini", key,
       answer(R"({"error":{"code":403,"message":")" + times("y", 285) + key + times("y", 8 << 20) +
              R"("}})"),
       "Polish failed: HTTP 403: yyy", true},
      {"8 MB transport error", "claude", key,
       SendResult{TransportError{TransportError::RequestFailed{times("\xE7\xB6\xB2", 3 << 20)}}},
       "Network error: \xE7\xB6\xB2", false},
      // A key of two characters is no provider's: it masks nothing, and the text is cut all the
      // same.
      {"256 kB message and a short key", "openai", "ab",
       answer(R"({"error":{"message":")" + times("ab ", 90'000) + R"("}})"),
       "Polish failed: Failed to parse LLM response: ab ab", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = std::make_shared<Engine>();
    engine->finalText = "你好";
    auto transport = std::make_shared<Transport>();
    transport->answer = c.answer;
    auto ui = std::make_shared<Ui>();
    auto injector = std::make_shared<Injector>();
    FfiSession session(engine, injector, transport, ui, c.sessionKey, true, {}, c.provider, "m");
    vq::test::FdCapture err;
    session.onTriggerEvent(TriggerEvent::holdStart);
    session.onTriggerEvent(TriggerEvent::holdRelease);
    ASSERT_EQ(ui->notices.size(), 1u);
    const std::string& notice = ui->notices[0];
    EXPECT_EQ(notice.rfind(c.noticeStart, 0), 0u) << notice.substr(0, 80);
    EXPECT_LE(notice.size(), kNoticeBound);
    EXPECT_EQ(notice.substr(notice.size() - 3), "\u2026");
    EXPECT_EQ(notice.find("CANARY"), std::string::npos);
    EXPECT_EQ(notice.find("<redacted>") != std::string::npos, c.masked);
    const std::string logged = err.text();
    EXPECT_LE(longestLine(logged), kLineBound);
    EXPECT_EQ(logged.find("CANARY"), std::string::npos);
    // The raw text is still committed.
    EXPECT_EQ(injector->commits, std::vector<std::string>{"你好"});
  }
}

// The module function that reads an answer for the polish worker and select-and-polish logs
// the reason it failed: one short line however long the error, the key masked.
TEST(LongTexts, ParsePolishResponseLogsOneShortLine) {
  const std::string key = "sk-ant-CANARY-LONGTEXT-abcdefgh";
  buildPolishRequest("原文", key, {}, "claude", "m");
  const std::string body = R"({"type":"error","error":{"message":"bad key )" + key + " " +
                           times("\xE9\x8C\xAF", 3 << 20) + R"("}})";
  vq::test::FdCapture err;
  EXPECT_EQ(
      parsePolishResponse({200, std::vector<std::uint8_t>(body.begin(), body.end())}, "claude"),
      std::nullopt);
  const std::string logged = err.text();
  EXPECT_EQ(logged.rfind("[FFI] parse_polish_response error: Failed to parse LLM response: bad key "
                         "<redacted> \xE9\x8C\xAF",
                         0),
            0u)
      << logged.substr(0, 120);
  EXPECT_LE(logged.size(), kLineBound);
  EXPECT_EQ(logged.find("CANARY"), std::string::npos);
}

}  // namespace
}  // namespace vqapp
