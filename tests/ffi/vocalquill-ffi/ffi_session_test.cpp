/*
 * Tests the session and the module-level functions in process, with C++ fakes in the place of the
 * shell's callbacks. The four fakes of a rig write to one event log, so the order of calls across
 * the interfaces is checked as a single list, and taking that list empties it. A hook on the log
 * runs inside a callback, which lets a test throw, re-enter the session or block at a chosen
 * event. Log output is checked by capturing the process's error stream around the calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ffi/vocalquill-ffi/lib.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/fake_session_callbacks.hpp"
#include "tests/support/temp_dir.hpp"

namespace vq::ffi {
namespace {

using test::EventLog;
using Events = std::vector<std::string>;

const std::string kKey = "canary-KEY-5e1d";

struct Rig {
  // Declared first: the fakes below are built from it, and members are initialised in declaration
  // order.
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<test::FakeStt<FfiSttCallback>> stt =
      std::make_shared<test::FakeStt<FfiSttCallback>>(log);
  std::shared_ptr<test::FakeInjector<FfiTextInjectorCallback>> injector =
      std::make_shared<test::FakeInjector<FfiTextInjectorCallback>>(log);
  std::shared_ptr<test::FakeTransport<FfiLlmTransport>> transport =
      std::make_shared<test::FakeTransport<FfiLlmTransport>>(log);
  std::shared_ptr<test::FakeUi<FfiUiCallback>> ui =
      std::make_shared<test::FakeUi<FfiUiCallback>>(log);

  // The rig keeps its own references to the fakes, so a test can still script them after the
  // session exists. The two terms are the terms=2 of the creation line.
  std::unique_ptr<FfiSession> make(std::optional<std::string> key, bool polish) {
    return std::make_unique<FfiSession>(stt, injector, transport, ui, std::move(key), polish,
                                        std::vector<std::string>{"術語", "Vocalquill"}, "gemini",
                                        "gemini-2.5-flash-lite");
  }
};

// Searching backwards from position 0 can match only at 0, so this does not scan the rest of the
// string.
bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

TEST(FfiSession, CreationLogNeverShowsTheKey) {
  Rig rig;
  // Must start before the sessions are made, since creation is what writes the lines.
  test::FdCapture err;
  auto with_key = rig.make(kKey, true);
  auto without_key = rig.make(std::nullopt, false);
  EXPECT_EQ(err.text(),
            "[FfiSession] Creating session, api_key=Some(<redacted>), polish=true, terms=2, "
            "provider=gemini, model=gemini-2.5-flash-lite\n"
            "[FfiSession] Creating session, api_key=None, polish=false, terms=2, "
            "provider=gemini, model=gemini-2.5-flash-lite\n");
}

// One push-to-talk round. The partial text splits after its full stop: "你好。" becomes a pending
// polish, while "今天" stays open until the release.
TEST(FfiSession, DrivesTheShellThroughTheAdapters) {
  Rig rig;
  auto session = rig.make(kKey, true);
  session->on_trigger_event(TriggerEvent::HoldStart);
  session->on_partial_transcript("你好。今天");
  // Reaches the injector and the live text trimmed, as "片段".
  session->on_segment_transcript(" 片段 ");
  const auto pending = session->take_pending_polishes();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].raw_text, "你好。");
  // Taking hands a pending polish over once; a second take finds nothing.
  EXPECT_TRUE(session->take_pending_polishes().empty());
  // Delivering injects nothing yet. The text waits for the polished tail, and both go out in one
  // commit: "您好。" + "今天！".
  session->deliver_polish_result(pending[0].handle, std::string("您好。"));
  // The final transcript and the transport's answer are queued before the release, because the
  // stop, the tail polish and the commit all run inside that one call.
  rig.stt->finals.push_back("你好。今天");
  rig.transport->answers.push_back(test::gemini_answer("今天！"));
  session->on_trigger_event(TriggerEvent::HoldRelease);
  EXPECT_EQ(session->state(), SessionState::Idle);
  EXPECT_EQ(rig.log->take(),
            (Events{"ui.state(Streaming)", "stt.start(PushToTalk)", "ui.live(你好。今天)",
                    "injector.commit(片段)", "ui.live(片段)", "stt.stop", "ui.state(TailPolish)",
                    "transport.send", "injector.commit(您好。今天！)", "ui.live(片段您好。今天！)",
                    "ui.state(Idle)"}));
  // Cancelling a session that is already idle still reports the state, but injects nothing.
  session->cancel_session();
  EXPECT_EQ(rig.log->take(), Events{"ui.state(Idle)"});
}

// The call in which the callback throws passes on the callback's own error. The calls after it
// fail with the poisoned prefix, since the session may have stopped halfway through a change.
TEST(FfiSession, ThrowingCallbackPoisonsTheSession) {
  Rig rig;
  auto session = rig.make(std::nullopt, false);
  rig.log->hook = [](const std::string& event) {
    if (event == "stt.start(PushToTalk)") throw std::runtime_error("shell callback failed");
  };
  EXPECT_THROW(session->on_trigger_event(TriggerEvent::HoldStart), std::runtime_error);
  // The hook goes and the log is emptied, so that the errors below can come only from the
  // poisoning and the last check sees only what ran after it.
  rig.log->hook = nullptr;
  rig.log->take();

  // A mix of reads, transcripts, triggers and results: no entry point may answer from the state
  // that the failed call left behind.
  const std::vector<std::function<void()>> calls = {
      [&] { session->state(); },
      [&] { session->cancel_session(); },
      [&] { session->take_pending_polishes(); },
      [&] { session->on_partial_transcript("x"); },
      [&] { session->on_segment_transcript("x"); },
      [&] { session->on_trigger_event(TriggerEvent::HoldRelease); },
      [&] { session->deliver_polish_result(SegmentHandle{1}, std::string("x")); },
  };
  for (const auto& call : calls) {
    try {
      call();
      // Records the failure without leaving the loop, so the remaining calls are tried as well.
      ADD_FAILURE() << "a poisoned session answered";
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(starts_with(e.what(), kPoisonedPanicPrefix)) << e.what();
    }
  }
  EXPECT_EQ(rig.log->take(), Events{});  // no callback ran after the poisoning
}

// The hook runs on the thread that is already inside on_trigger_event, so waiting for the session
// there would never end. The session has to notice its own thread and throw.
TEST(FfiSession, ReentryFromACallbackFailsLoudlyInsteadOfDeadlocking) {
  Rig rig;
  auto session = rig.make(std::nullopt, false);
  std::string inner_error;
  rig.log->hook = [&](const std::string& event) {
    // Re-enters at one event only, the first one a hold start produces.
    if (event != "ui.state(Streaming)") return;
    try {
      session->state();
    } catch (const std::runtime_error& e) {
      inner_error = e.what();
      // Passed on so that the outer call fails too; if it were swallowed here, the callback would
      // seem to have returned normally and the EXPECT_THROW below would not hold.
      throw;
    }
  };
  EXPECT_THROW(session->on_trigger_event(TriggerEvent::HoldStart), std::runtime_error);
  EXPECT_NE(inner_error.find("from inside one of its own callbacks"), std::string::npos)
      << inner_error;
  rig.log->hook = nullptr;
  // The outer call failed inside the lock, so the session is poisoned from then on.
  EXPECT_THROW(session->state(), std::runtime_error);
}

// One thread is parked inside the stop callback while another asks for the state. The second has
// to wait for the whole release to finish and must not see a state from the middle of it.
TEST(FfiSession, StateFromAnotherThreadWaitsForALongStop) {
  Rig rig;
  auto session = rig.make(kKey, true);
  session->on_trigger_event(TriggerEvent::HoldStart);
  rig.stt->finals.push_back("尾巴");

  std::promise<void> stop_entered;
  std::promise<void> release_stop;
  std::shared_future<void> released = release_stop.get_future().share();
  rig.log->hook = [&](const std::string& event) {
    if (event == "stt.stop") {
      // A promise can be set only once, so a second stt.stop in this test would throw here.
      stop_entered.set_value();
      released.wait();
    }
  };
  std::thread stopper([&] { session->on_trigger_event(TriggerEvent::HoldRelease); });
  // From here on the stopper is inside the callback and the session is busy, so the question below
  // cannot get in ahead of the release.
  stop_entered.get_future().wait();

  std::promise<void> asking;
  auto observed = std::async(std::launch::async, [&] {
    asking.set_value();
    return session->state();
  });
  // Shows only that the asking thread runs, not that it already waits on the session. The result
  // is the same either way: if it comes late, the release is over and it reads Idle.
  asking.get_future().wait();
  release_stop.set_value();
  stopper.join();
  // Never the Streaming or TailPolish the session held inside the stop.
  EXPECT_EQ(observed.get(), SessionState::Idle);
}

TEST(VerifyApiKey, StatusTableAndTransportRelease) {
  struct Case {
    const char* name;
    Result<HttpResponse, TransportError> answer;
    bool expected;
  };
  // Only 200 counts as a valid key. The 201 row shows that the test is for that exact status and
  // not for the whole 2xx range.
  const Case cases[] = {
      {"200", HttpResponse{200, {'x'}}, true},
      {"201", HttpResponse{201, {}}, false},
      {"401", HttpResponse{401, {}}, false},
      {"transport error", Err{TransportError{TransportError::RequestFailed{"offline"}}}, false},
  };
  for (const Case& c : cases) {
    auto log = std::make_shared<EventLog>();
    auto transport = std::make_shared<test::FakeTransport<FfiLlmTransport>>(log);
    // Kept apart from the transport, which is moved away below and cannot be asked afterwards.
    auto released = std::make_shared<bool>(false);
    transport->released = released;
    transport->answers.push_back(c.answer);
    // The move gives up the test's only reference, so the transport must be gone once the call is
    // over.
    EXPECT_EQ(verify_api_key(kKey, std::move(transport), "claude", "claude-x"), c.expected)
        << c.name;
    EXPECT_TRUE(*released) << c.name;
    EXPECT_EQ(log->take(), Events{"transport.send"}) << c.name;
  }

  // A failing callback (a panic) still releases the transport.
  auto log = std::make_shared<EventLog>();
  // Throws out of the send itself, unlike the transport error in the table, which is an ordinary
  // returned value. The reference must then be dropped while the stack unwinds.
  log->hook = [](const std::string&) { throw std::runtime_error("callback failed"); };
  auto transport = std::make_shared<test::FakeTransport<FfiLlmTransport>>(log);
  auto released = std::make_shared<bool>(false);
  transport->released = released;
  EXPECT_THROW(verify_api_key(kKey, std::move(transport), "gemini", "m"), std::runtime_error);
  EXPECT_TRUE(*released);
}

TEST(ModuleFunctions, VersionAndDefaultConfig) {
  EXPECT_EQ(get_version(), "0.1.0");
  const std::string doc = get_default_config();
  // 26 is the length of the expected opening: 2 characters for the brace and its newline, 24 for
  // the provider line with its own. The provider therefore has to stay the first field.
  EXPECT_EQ(doc.substr(0, 26), "{\n  \"provider\": \"gemini\",\n");
  // The document ends at the brace, without a trailing newline.
  EXPECT_EQ(doc.back(), '}');
  EXPECT_TRUE(validate_config(doc));
}

TEST(ModuleFunctions, ValidateConfigTakesAnyText) {
  EXPECT_TRUE(validate_config("{}"));
  EXPECT_FALSE(validate_config(""));
  // A repeated key is refused even when both values are equal.
  EXPECT_FALSE(validate_config(R"({"provider":"a","provider":"a"})"));
  // A parser that recursed once per bracket would run out of stack here; the answer must be a
  // plain false.
  EXPECT_FALSE(validate_config(std::string(1'000'000, '[')));
  EXPECT_FALSE(validate_config(std::string(1'000'000, '{')));
  // The explicit length keeps the leading NUL, which would otherwise end the literal and test the
  // empty string again.
  EXPECT_FALSE(validate_config(std::string("\0{}", 3)));
  // Invalid UTF-8: 0xC3 opens a two-byte sequence, and 0x28 cannot continue it.
  EXPECT_FALSE(validate_config("\xC3\x28"));
}

TEST(ModuleFunctions, ParsePolishResponseLogsAndGivesNothing) {
  const std::string claude_body = R"({"content":[{"type":"text","text":"潤飾"}]})";
  const HttpResponse answer{200, std::vector<std::uint8_t>(claude_body.begin(), claude_body.end())};
  EXPECT_EQ(parse_polish_response(answer, "claude"), std::optional<std::string>("潤飾"));
  // Starts after the successful parse, so the text below belongs to the failing one alone.
  test::FdCapture err;
  // "Claude" is not a provider id, so the answer is read as a Gemini answer.
  EXPECT_EQ(parse_polish_response(answer, "Claude"), std::nullopt);
  EXPECT_TRUE(starts_with(err.text(), "[FFI] parse_polish_response error: ")) << err.text();
  EXPECT_EQ(err.text().back(), '\n');
}

// The answer to a select-and-polish request may echo the key it was sent; the log line of the
// reader that is never given that key masks it all the same.
TEST(ModuleFunctions, ParsePolishResponseNeverLogsTheKeyAProviderEchoes) {
  // The searches below look for the fragment "canary" instead of the whole key, so a key masked
  // only in part still fails the test.
  const std::string key = "sk-canary-ECHO-7f3a9c";
  const struct {
    const char* provider;
    std::string body;
  } cases[] = {
      {"openai", R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})"},
      {"zhipu", R"({"error":{"message":"API key )" + key + R"( not valid"}})"},
      {"claude", R"({"type":"error","error":{"type":"authentication_error","message":"bad key )" +
                     key + R"("}})"},
      {"gemini", R"({"error":{"code":400,"message":"API key not valid: )" + key + R"("}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    // Called only for its effect: building a request is how the core learns the key. The parser
    // below has no key parameter, so it can mask only what was remembered here.
    build_select_polish_request("原文", "規則", key, {}, c.provider, "m");
    const HttpResponse answer{200, std::vector<std::uint8_t>(c.body.begin(), c.body.end())};
    test::FdCapture err;
    EXPECT_EQ(parse_polish_response(answer, c.provider), std::nullopt);
    const std::string logged = err.text();
    EXPECT_TRUE(starts_with(logged, "[FFI] parse_polish_response error: ")) << logged;
    EXPECT_EQ(logged.find("canary"), std::string::npos) << logged;
    // The marker proves that the provider's message was logged with the key masked, and not simply
    // left out.
    EXPECT_NE(logged.find("<redacted>"), std::string::npos) << logged;
  }
  // A key that was given to the core earlier and then replaced is masked as well.
  build_polish_request("原文", "sk-newer-key-0000", {}, "openai", "m");
  const std::string body = R"({"error":{"message":"old key )" + key + R"("}})";
  test::FdCapture err;
  // The result is dropped because only the log line matters in this last step.
  parse_polish_response({200, std::vector<std::uint8_t>(body.begin(), body.end())}, "openai");
  EXPECT_EQ(err.text().find("canary"), std::string::npos) << err.text();
}

TEST(ModuleFunctions, BuildersPickTheProviderById) {
  const std::vector<std::string> terms{"術語"};
  const HttpRequest claude = build_polish_request("原文", kKey, terms, "claude", "claude-x");
  // Provider ids are matched with case, so "Claude" is an unknown id and gets the fallback's URL.
  const HttpRequest fallback = build_polish_request("原文", kKey, terms, "Claude", "claude-x");
  EXPECT_NE(claude.url, fallback.url);
  const HttpRequest select =
      build_select_polish_request("原文", "規則", kKey, terms, "claude", "claude-x");
  // Both builders use the same endpoint for a provider; only the kind of request differs.
  EXPECT_EQ(select.url, claude.url);
  EXPECT_EQ(select.method, "POST");
}

// Loading turns a missing file and malformed JSON into an empty list, while scanning a folder that
// does not exist returns an error value. None of the three writes a log line.
TEST(ModuleFunctions, DictionaryFunctionsMapTheirErrors) {
  test::TempDir dir;
  test::FdCapture err;
  EXPECT_TRUE(load_dictionary_terms((dir / "missing.json").string()).empty());
  EXPECT_TRUE(load_dictionary_terms(dir.write("dict.json", "{not json").string()).empty());
  const auto scanned =
      scan_markdown_folder((dir / "no-such-notes").string(), (dir / "out/dict.json").string());
  ASSERT_FALSE(scanned.ok());
  EXPECT_TRUE(starts_with(scanned.error().to_string(), "Scan error: "))
      << scanned.error().to_string();
  EXPECT_EQ(err.text(), "");
}

}  // namespace
}  // namespace vq::ffi
