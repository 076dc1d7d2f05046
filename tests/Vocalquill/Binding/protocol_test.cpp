// The shell's call protocol, start-up check, handle maps and callback tables; sessions driven
// through the real core.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Vocalquill/Binding/CallbackTables.hpp"
#include "Vocalquill/Binding/Contract.hpp"
#include "Vocalquill/Binding/CoreCall.hpp"
#include "Vocalquill/Binding/Objects.hpp"
#include "Vocalquill/Binding/vocalquill_ffi.hpp"
#include "tests/ffi/vocalquill-ffi/hex.hpp"
#include "tests/support/capture.hpp"

namespace vqapp {
namespace {

using vq::test::from_hex;
using vq::test::to_hex;

CoreBuffer coreBytes(const std::string& s) { return lowerString(s); }

// The third argument of checkCallStatus turns a declared error into an exception. With nullptr
// there, code 1 has nothing to raise and ends as a BindingInternalError; code 2 uses the buffer's
// text, or "core panic" when the buffer is empty; an unknown code such as 7 gets the last text.
TEST(CallStatus, EachCodeEndsAsTheProtocolSays) {
  CoreCallStatus ok{0, {}};
  EXPECT_NO_THROW(checkCallStatus(ok, kFfiNamespace, nullptr));

  struct Case {
    std::int8_t code;
    const char* error;  // null: empty buffer
    const char* description;
  } cases[] = {
      {1, "x", "CALL_ERROR but no errorClass specified"},
      {2, "it broke", "it broke"},
      {2, nullptr, "core panic"},
      {7, nullptr, "Unexpected CoreCallStatus code"},
  };
  for (const auto& c : cases) {
    CoreCallStatus st{c.code, c.error ? coreBytes(c.error) : CoreBuffer{0, 0, nullptr}};
    try {
      checkCallStatus(st, kFfiNamespace, nullptr);
      ADD_FAILURE();
    } catch (const BindingInternalError& e) {
      EXPECT_EQ(e.description(), c.description);
    }
  }
  // The same code 1 as in the table, now with a lifter: the buffer's bytes come back as the
  // FfiScanError that was lowered into them.
  CoreCallStatus declared{1, lower(FfiScanError{FfiScanError::ScanFailed{"nope"}})};
  try {
    checkCallStatus(declared, kFfiNamespace, &throwLifted<FfiScanError>);
    ADD_FAILURE();
  } catch (const FfiScanError& e) {
    EXPECT_EQ(e.message(), "nope");
  }
}

// Each death test runs its statement in a child process, so the abort ends the child and the test
// can match what it wrote to stderr.
TEST(CallStatusDeathTest, CancelledAndPanicsInCallsWithoutErrorStop) {
  auto cancelled = [] {
    CoreCallStatus st{};
    st.code = 3;
    checkCallStatus(st, kFfiNamespace, nullptr);
  };
  EXPECT_DEATH(cancelled(), "Cancellation not supported yet");
  // The body has no return statement, so the result type is spelled out; otherwise it would be
  // deduced as void.
  EXPECT_DEATH(mustSucceed([]() -> int { throw BindingInternalError::corePanic("deep trouble"); }), "deep trouble");
}

TEST(ModuleFunctions, ScanFailureReachesTheCallerAndOthersAnswer) {
  EXPECT_EQ(getVersion(), "0.1.0");
  EXPECT_FALSE(validateConfig("{"));
  EXPECT_TRUE(loadDictionaryTerms("/nonexistent/dict.json").empty());
  try {
    scanMarkdownFolder("/nonexistent/folder", "/nonexistent/dict.json");
    ADD_FAILURE();
  } catch (const FfiScanError& e) {
    // A prefix test: rfind from position 0 can match at the start alone, and the rest of the
    // message stays free.
    EXPECT_EQ(e.message().rfind("Scan error: ", 0), 0u) << e.message();
  }
  HttpRequest r = buildSelectPolishRequest("text", "rules", "KEY", {"term"}, "openai", "gpt");
  EXPECT_EQ(r.method, "POST");
  EXPECT_FALSE(r.body.empty());
  EXPECT_EQ(parsePolishResponse(HttpResponse{500, {}}, "openai"), std::nullopt);
}

// A core as the start-up check sees it, with counters.
struct FakeCore {
  static inline std::uint32_t version = 30;
  // Atomic because ensure() is called from eight threads in one test; the three counters show how
  // far the checks got.
  static inline std::atomic<int> reads[3];
  static inline std::uint16_t values[3] = {1, 2, 3};
  static inline std::atomic<int> registrations = 0;
  static std::uint32_t contractVersion() { return version; }
  // A ChecksumItem holds a plain function pointer, which carries no state, so the index is a
  // template argument and each item gets its own function and counter.
  template <int I>
  static std::uint16_t reported() {
    ++reads[I];
    return values[I];
  }
  static void registerTables() { ++registrations; }
  static inline const ChecksumItem items[3] = {{"func_get_version", &reported<0>, 1},
                                               {"method_ffisession_state", &reported<1>, 2},
                                               {"constructor_ffisession_new", &reported<2>, 3}};
  static inline const CoreContract contract{&contractVersion, items, 3, &registerTables};
  // The middle checksum is the one tests vary: 2 matches the item's expected value, 99 does not.
  // Standing between two good items, it shows both that the first was read and that the third was
  // not.
  static void reset(std::uint32_t v, std::uint16_t stateChecksum) {
    version = v;
    values[1] = stateChecksum;
    for (auto& r : reads) r = 0;
    registrations = 0;
  }
};

TEST(ContractCheck, VersionMismatchReadsNoChecksum) {
  FakeCore::reset(29, 2);
  // A fresh guard for each test, since a guard remembers its first result.
  ContractGuard guard(FakeCore::contract, nullptr);
  EXPECT_EQ(guard.ensure(), InitializationResult::contractVersionMismatch);
  EXPECT_EQ(FakeCore::reads[0] + FakeCore::reads[1] + FakeCore::reads[2], 0);
  EXPECT_EQ(FakeCore::registrations, 0);
}

TEST(ContractCheck, FirstChecksumMismatchStops) {
  FakeCore::reset(30, 99);
  ContractGuard guard(FakeCore::contract, nullptr);
  EXPECT_EQ(guard.ensure(), InitializationResult::apiChecksumMismatch);
  EXPECT_EQ(FakeCore::reads[0], 1);
  EXPECT_EQ(FakeCore::reads[1], 1);
  EXPECT_EQ(FakeCore::reads[2], 0);
  EXPECT_EQ(FakeCore::registrations, 0);
  EXPECT_EQ(guard.ensure(), InitializationResult::apiChecksumMismatch);  // never recomputed
  EXPECT_EQ(FakeCore::reads[0], 1);
}

TEST(ContractCheck, ConcurrentFirstCallsRegisterOnce) {
  FakeCore::reset(30, 2);
  ContractGuard guard(FakeCore::contract, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> ok = 0;
  for (int i = 0; i < 8; ++i) {
    // The threads add to an atomic and the assertions wait for the joins. All eight must get `ok`,
    // including those that arrive while the first is still checking.
    threads.emplace_back([&] { ok += guard.ensure() == InitializationResult::ok ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(FakeCore::registrations, 1);
  EXPECT_EQ(FakeCore::reads[2], 1);
}

TEST(ContractCheckDeathTest, MismatchesStopWithTheirTexts) {
  EXPECT_DEATH(actOnInitializationResult(InitializationResult::contractVersionMismatch),
               "Binding contract version mismatch: try cleaning and rebuilding your project");
  EXPECT_DEATH(actOnInitializationResult(InitializationResult::apiChecksumMismatch),
               "Binding API checksum mismatch: try cleaning and rebuilding your project");
}

TEST(ContractCheck, TheLinkedCoreMatches) {
  const CoreContract& linked = linkedCoreContract();
  // ASSERT rather than EXPECT: the lines below index up to 41, which is valid because of the 42
  // items confirmed here.
  ASSERT_EQ(linked.itemCount, 42u);
  EXPECT_STREQ(linked.items[14].name, "method_ffisession_state");
  EXPECT_STREQ(linked.items[41].name, "method_vadsegmentcallback_on_error");
  for (std::size_t i = 0; i < linked.itemCount; ++i) EXPECT_EQ(linked.items[i].reported(), linked.items[i].expected);
}

struct Thing {
  int id;
};

// Handles run 1, 3, 5, 7. A clone is a new handle, 5, to the same object, so removing 1 leaves 5
// usable, and inserting the object again gives 7 instead of the freed 1.
TEST(HandleMap, HandsOutOddHandlesNeverReused) {
  HandleMap<Thing> map;
  auto a = std::make_shared<Thing>(Thing{1});
  EXPECT_EQ(map.insert(a), 1u);
  EXPECT_EQ(map.insert(std::make_shared<Thing>(Thing{2})), 3u);
  EXPECT_EQ(map.clone(1), 5u);
  EXPECT_EQ(map.remove(1), a);
  EXPECT_EQ(map.get(5), a);
  EXPECT_THROW(map.get(1), BindingInternalError);
  EXPECT_EQ(map.insert(a), 7u);
}

class RecordingUi : public FfiUiCallback {
 public:
  void on_state_change(SessionState s) override { states.push_back(s); }
  void show_notification(const std::string& m, NotificationLevel) override { notices.push_back(m); }
  void on_live_transcript(const std::string&) override {}
  std::vector<SessionState> states;
  std::vector<std::string> notices;
};

TEST(CallbackTables, FreeOfAMissingHandleWritesOneLine) {
  std::uint64_t h = lowerCallback<FfiUiCallback>(std::make_shared<RecordingUi>());
  vq::test::FdCapture out(1);
  ffiUiCallbackTable().free(h);
  // The first free removed the entry; this one finds none, reports it and returns, so the program
  // goes on.
  ffiUiCallbackTable().free(h);
  EXPECT_EQ(out.text(), "Callback interface FfiUiCallback: handle missing in free\n");
}

TEST(CallbackTablesDeathTest, CloneOfAMissingHandleStops) {
  // clone takes a handle and no CoreCallStatus, so a miss has no way back to the caller and ends
  // the process. A method call, as in the next test, has one and answers code 2.
  EXPECT_DEATH(ffiSttCallbackTable().clone(12345678),
               "Callback interface FfiSttCallback: handle missing in clone");
}

TEST(CallbackTables, MethodOnAMissingHandleReportsTheStaleHandle) {
  CoreCallStatus st{0, {}};
  std::uint8_t slot = 0;
  ffiUiCallbackTable().on_state_change(987654321, lower(SessionState::idle), &slot, &st);
  EXPECT_EQ(st.code, 2);
  EXPECT_EQ(liftString(st.errorBuf), "The object in the handle map has been dropped already");
}

// A callee gets each text whole and unchanged for as long as it runs, even when it calls back
// into the core and so receives another text on the same thread before it returns; a text far
// longer than the others is followed by short ones that arrive whole too.
class NestingUi : public RecordingUi {
 public:
  std::uint64_t self = 0;
  std::vector<std::string> seen;
  void on_live_transcript(const std::string& t) override {
    // Just this text nests; the inner one differs, so the recursion stops after one level.
    if (t == "outer") {
      CoreCallStatus st{0, {}};
      std::uint8_t slot = 0;
      ffiUiCallbackTable().on_live_transcript(self, lowerString("inner, longer than outer"), &slot,
                                              &st);
      EXPECT_EQ(st.code, 0);
    }
    // Recorded after the nested call, so a buffer shared by both texts would show up here as a
    // damaged "outer". It also puts the inner text first.
    seen.push_back(t);
  }
};

TEST(CallbackTables, ATextStaysWholeWhileItsCalleeRunsAndReceivesAnother) {
  auto ui = std::make_shared<NestingUi>();
  ui->self = lowerCallback<FfiUiCallback>(ui);
  // 1,048,576 characters, so the short text that follows would expose leftovers of the long one.
  const std::string huge(1 << 20, 'x');
  for (const std::string& text :
       {std::string("outer"), huge, std::string("short"), std::string("今天天氣很好")}) {
    CoreCallStatus st{0, {}};
    std::uint8_t slot = 0;
    ffiUiCallbackTable().on_live_transcript(ui->self, lowerString(text), &slot, &st);
    EXPECT_EQ(st.code, 0);
  }
  // Four calls give five entries, as the first one nests another.
  EXPECT_EQ(ui->seen, (std::vector<std::string>{"inner, longer than outer", "outer", huge, "short",
                                                "今天天氣很好"}));
  // The map holds a reference to `ui`; without this the object would outlive the test.
  ffiUiCallbackTable().free(ui->self);
}

class ScriptedTransport : public FfiLlmTransport {
 public:
  SendResult answer;
  SendResult send(const HttpRequest&) override { return answer; }
};

TEST(CallbackTables, SendAnswersItsErrorAsTheDeclaredOne) {
  auto t = std::make_shared<ScriptedTransport>();
  std::uint64_t h = lowerCallback<FfiLlmTransport>(t);
  struct Case {
    SendResult answer;
    std::int8_t code;
    // For the error: case number 1 in four bytes, text length 1 in four bytes, then 78 for "x".
    // For the response: 500 is 0x01F4 in two bytes, then four zero bytes for an empty body. All
    // numbers are big-endian.
    const char* bytes;
  } cases[] = {
      {{TransportError{TransportError::RequestFailed{"x"}}}, 1, "00 00 00 01 00 00 00 01 78"},
      {{HttpResponse{500, {}}}, 0, "01 F4 00 00 00 00"},
  };
  for (const auto& c : cases) {
    t->answer = c.answer;
    CoreCallStatus st{0, {}};
    CoreBuffer result{0, 0, nullptr};
    ffiLlmTransportTable().send(h, lower(HttpRequest{"u", "GET", {}, {}}), &result, &st);
    EXPECT_EQ(st.code, c.code);
    // An answer travels in one of two buffers: `result` on code 0, the status's errorBuf on a
    // declared error.
    CoreBuffer carried = c.code == 0 ? result : st.errorBuf;
    ShellBuffer owned(carried, kFfiNamespace);
    EXPECT_EQ(to_hex(owned.view()), c.bytes);
  }
  ffiLlmTransportTable().free(h);
}

class RecordingStt : public FfiSttCallback {
 public:
  void start_streaming(RecordingMode m) override { modes.push_back(m); }
  FinalTranscript stop_streaming() override { return {"", std::nullopt}; }
  std::vector<RecordingMode> modes;
};
class NullInjector : public FfiTextInjectorCallback {
 public:
  SegmentHandle begin_segment() override { return {1}; }
  InjectionResult update_segment(SegmentHandle, const std::string&) override { return {}; }
  InjectionResult replace_segment(SegmentHandle, const std::string&) override { return {}; }
  InjectionResult commit_all_via_clipboard(const std::string& t) override {
    commits.push_back(t);
    return {};
  }
  std::vector<std::string> commits;
};

TEST(FfiSessionWrapper, DrivesTheCoreAndFreesEachCallbackOnRelease) {
  auto stt = std::make_shared<RecordingStt>();
  auto injector = std::make_shared<NullInjector>();
  auto transport = std::make_shared<ScriptedTransport>();
  auto ui = std::make_shared<RecordingUi>();
  std::weak_ptr<FfiSttCallback> ws = stt;
  std::weak_ptr<FfiTextInjectorCallback> wi = injector;
  std::weak_ptr<FfiLlmTransport> wt = transport;
  std::weak_ptr<FfiUiCallback> wu = ui;
  {
    FfiSession session(stt, injector, transport, ui, std::nullopt, false, {}, "gemini", "m");
    session.onTriggerEvent(TriggerEvent::holdStart);
    EXPECT_EQ(session.state(), SessionState::streaming);
    // start_streaming has run by the time onTriggerEvent returns, so the recorded mode can be read
    // at once.
    EXPECT_EQ(stt->modes, std::vector<RecordingMode>{RecordingMode::pushToTalk});
    // The clone is the same address with one more reference on the core's object. Left in place,
    // it would keep the object and its callbacks alive past the scope, and the expiry checks would
    // fail.
    EXPECT_EQ(session.cloneHandle(), session.handle());
    vocalquill_ffi_fn_free_ffisession(session.handle(), nullptr);  // drop the clone just taken
    session.onSegmentTranscript("hello");
    EXPECT_TRUE(session.takePendingPolishes().empty());
    session.onTriggerEvent(TriggerEvent::holdRelease);
    EXPECT_EQ(session.state(), SessionState::idle);
  }
  // The session is gone; once the test drops its own references too, a pointer still alive would
  // mean an entry left in a handle map.
  stt.reset();
  injector.reset();
  transport.reset();
  ui.reset();
  EXPECT_TRUE(ws.expired());
  EXPECT_TRUE(wi.expired());
  EXPECT_TRUE(wt.expired());
  EXPECT_TRUE(wu.expired());
}

TEST(FfiSessionWrapper, NoHandleWrapperNeverReachesTheCore) {
  FfiSession session{FfiSession::NoHandle{}};
  EXPECT_EQ(session.handle(), 0u);
}

// A wrapper made from no handle: its calls end with the binding's error, before the core would
// take 0 for the address of an object.
TEST(FfiSessionWrapper, CallsOnAWrapperWithoutACoreObjectFailWithTheBindingError) {
  FfiSession session{FfiSession::NoHandle{}};
  SherpaOnnxSession sherpa{SherpaOnnxSession::NoHandle{}};
  VadSession vad{VadSession::NoHandle{}};
  // cloneHandle belongs to three separate classes; wrapping each call as void() lets one loop
  // check them.
  for (const std::function<void()>& clone : std::vector<std::function<void()>>{
           [&] { session.cloneHandle(); }, [&] { sherpa.cloneHandle(); },
           [&] { vad.cloneHandle(); }}) {
    try {
      clone();
      ADD_FAILURE() << "no error";
    } catch (const BindingInternalError& e) {
      EXPECT_EQ(e.kind(), BindingInternalError::Kind::unexpectedNullPointer);
    }
  }
  // Calls that declare no error stop the program with the error's text, as any failure of theirs.
  EXPECT_DEATH(session.onTriggerEvent(TriggerEvent::holdStart), "Raw pointer value was null");
  EXPECT_DEATH(session.state(), "Raw pointer value was null");
  EXPECT_DEATH(sherpa.pushAudio({0.0f}), "Raw pointer value was null");
  EXPECT_DEATH(vad.cancel(), "Raw pointer value was null");
}

// An engine that owns the session it is a callback of: the cycle engine -> session -> core proxy
// -> handle map -> engine is broken when the owner closes the engine.
class OwningEngine : public FfiSttCallback {
 public:
  void start_streaming(RecordingMode) override {}
  FinalTranscript stop_streaming() override { return {}; }
  // Ends the session while the engine is still alive. The engine's destructor cannot do this,
  // since the map's reference keeps it from running.
  void close() { session.reset(); }
  std::unique_ptr<FfiSession> session;
};

TEST(FfiSessionWrapper, ClosingTheOwnerBreaksTheCallbackCycle) {
  std::weak_ptr<OwningEngine> weak;
  {
    auto engine = std::make_shared<OwningEngine>();
    weak = engine;
    engine->session = std::make_unique<FfiSession>(engine, std::make_shared<NullInjector>(),
                                                   std::make_shared<ScriptedTransport>(),
                                                   std::make_shared<RecordingUi>(), std::nullopt, false,
                                                   std::vector<std::string>{}, "gemini", "m");
    // At least one, not exactly one: the map is shared by the whole program and may hold entries
    // from elsewhere.
    auto keep = callbackMap<FfiSttCallback>().size();
    EXPECT_GE(keep, 1u);
    engine->close();
  }
  // The local `engine` went at the end of the scope; without close() the map's reference would
  // have remained.
  EXPECT_TRUE(weak.expired());
}

class NullVad : public VadSegmentCallback {
 public:
  void on_segment(const std::vector<float>&) override {}
  void on_error(const std::string&) override {}
};

TEST(VadSessionWrapper, MissingModelThrowsTheDeclaredErrorAndFreesTheCallback) {
  auto callback = std::make_shared<NullVad>();
  std::weak_ptr<NullVad> weak = callback;
  // The inner braces fill the parameters record that the silero case derives from.
  VadConfig config{VadConfig::silero{{"/nonexistent/silero.onnx", 0.5f, 0.25f, 0.25f, 20.0f}}};
  try {
    // When a constructor throws, the destructor does not run, so the callback must be let go on
    // the way out; `weak` checks it after the move gave up the test's reference.
    VadSession session(config, std::move(callback));
    ADD_FAILURE();
  } catch (const FfiVadError& e) {
    EXPECT_EQ(e.message(), "VAD model load failed");
  }
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace vqapp
