// The core's entry points driven as a C program would, with the shell played by FakeShell.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "ffi/vocalquill-ffi/callback_proxies.hpp"
#include "ffi/vocalquill-ffi/codec.hpp"
#include "ffi/vocalquill-ffi/export.hpp"
#include "ffi/vocalquill-ffi/future.hpp"
#include "ffi/vocalquill-ffi/lib.hpp"
#include "ffi/vocalquill-ffi/sherpa_session.hpp"
#include "tests/ffi/vocalquill-ffi/fake_shell.hpp"
#include "tests/ffi/vocalquill-ffi/hex.hpp"
#include "tests/support/fake_stt_backend.hpp"
#include "tests/support/recording_callbacks.hpp"
#include "tests/support/temp_dir.hpp"

namespace vq::ffi {
namespace {

using test::FakeShell;
using test::from_hex;
using test::to_hex;

// Takes ownership like a move: copy, then free. The null check is needed because a failed or empty
// call can hand back a buffer without data.
std::string text_of(CoreBuffer b) {
  std::string s = b.data ? std::string(reinterpret_cast<const char*>(b.data), b.len) : std::string();
  free_buffer(b);
  return s;
}
// Builds an argument the way the shell would. The entry points take over the buffers they are
// passed, so the tests do not free them.
CoreBuffer buf(const std::string& bytes) { return FakeShell::buffer(bytes); }
CoreBuffer hexbuf(const char* hex) { return buf(from_hex(hex)); }

// The fake shell is a single shared instance, so its tables are installed and its records cleared
// before each test; otherwise calls and freed handles from an earlier test would be counted.
class Exports : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeShell::instance().install();
    FakeShell::instance().reset();
  }
  // A session whose callbacks are the fake shell's handles 1 (stt), 3, 5, 7 (ui).
  std::uint64_t new_session() {
    CoreCallStatus st{};
    // The hex arguments are an absent optional and an empty list, and the 0 between them is false.
    // The last two strings travel as plain text without a length prefix. The returned handle
    // carries one reference, which the test must free.
    std::uint64_t h = vocalquill_ffi_fn_constructor_ffisession_new(
        1, 3, 5, 7, hexbuf("00"), 0, hexbuf("00 00 00 00"), buf("gemini"), buf("m"), &st);
    EXPECT_EQ(st.code, 0);
    return h;
  }
};

TEST_F(Exports, MalformedEventFailsTheCallAndLeavesTheSessionAlone) {
  std::uint64_t s = new_session();
  CoreCallStatus st{};
  // A method call uses up the reference it is given, even when an argument fails to convert.
  // Passing a clone keeps s valid for the state query and the final free.
  vocalquill_ffi_fn_method_ffisession_on_trigger_event(clone_handle<FfiSession>(s), hexbuf("00 00 00 05"), &st);
  EXPECT_EQ(st.code, 2);
  EXPECT_EQ(text_of(st.errorBuf), "Failed to convert arg 'event':\nInvalid TriggerEvent enum value: 5");
  st = {};
  CoreBuffer state = vocalquill_ffi_fn_method_ffisession_state(clone_handle<FfiSession>(s), &st);
  // State index 1 is what the session still reports, so the rejected event was never applied.
  EXPECT_EQ(to_hex(text_of(state)), "00 00 00 01");
  vocalquill_ffi_fn_free_ffisession(s, &st);
}

// Cloning returns the same handle value and only raises the count, from 1 to 2. The method call
// then gives that extra reference back, so the clone must not be freed or used again afterwards.
TEST_F(Exports, MethodCallLeavesTheReferenceCountUnchanged) {
  std::uint64_t s = new_session();
  EXPECT_EQ(box_of<FfiSession>(s).refs.load(), 1u);
  CoreCallStatus st{};
  std::uint64_t clone = vocalquill_ffi_fn_clone_ffisession(s, &st);
  EXPECT_EQ(clone, s);
  EXPECT_EQ(box_of<FfiSession>(s).refs.load(), 2u);
  vocalquill_ffi_fn_method_ffisession_on_trigger_event(clone, hexbuf("00 00 00 01"), &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(box_of<FfiSession>(s).refs.load(), 1u);
  auto calls = FakeShell::instance().calls();
  ASSERT_FALSE(calls.empty());
  bool started = false;
  // Searches all recorded calls instead of the first one, because the event may trigger other
  // callbacks as well. Handle 1 is the one passed to the constructor for the stt callback.
  for (auto& c : calls) started |= c.method == "start_streaming" && c.handle == 1 && to_hex(c.args[0]) == "00 00 00 01";
  EXPECT_TRUE(started);
  vocalquill_ffi_fn_free_ffisession(s, &st);
}

TEST_F(Exports, ReleasingASessionFreesEachCallbackOnce) {
  std::uint64_t s = new_session();
  CoreCallStatus st{};
  vocalquill_ffi_fn_free_ffisession(s, &st);
  auto freed = FakeShell::instance().freed();
  // The release order is not part of this check, so the list is sorted. A handle freed twice would
  // appear twice and fail the comparison.
  std::sort(freed.begin(), freed.end());
  EXPECT_EQ(freed, (std::vector<std::uint64_t>{1, 3, 5, 7}));
}

// The four callback handles are owned before the remaining arguments are converted, so a
// conversion failure must still give them back. They are released in reverse order of the
// parameters: 7, 5, 3, 1.
TEST_F(Exports, FailedLiftInNewDropsTheProxiesUiFirst) {
  // Each row spoils one argument: an optional tag that is neither 0 nor 1, a boolean byte of 2,
  // and a list that announces one string but ends before its four-byte length, hence (0 < 4).
  struct Case {
    const char* api_key;
    std::int8_t polish;
    const char* terms;
    const char* text;
  } cases[] = {
      {"02", 0, "00 00 00 00", "Failed to convert arg 'api_key':\nunexpected tag byte for Option"},
      {"00", 2, "00 00 00 00", "Failed to convert arg 'polish_enabled':\nunexpected byte for Boolean"},
      {"00", 1, "00 00 00 01", "Failed to convert arg 'custom_terms':\nnot enough bytes remaining in buffer (0 < 4)"},
  };
  for (const auto& c : cases) {
    // Empties the list of freed handles, so every row is compared with its own releases only.
    FakeShell::instance().reset();
    CoreCallStatus st{};
    std::uint64_t h = vocalquill_ffi_fn_constructor_ffisession_new(1, 3, 5, 7, hexbuf(c.api_key), c.polish,
                                                                   hexbuf(c.terms), buf("p"), buf("m"), &st);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(st.code, 2);
    EXPECT_EQ(text_of(st.errorBuf), c.text);
    EXPECT_EQ(FakeShell::instance().freed(), (std::vector<std::uint64_t>{7, 5, 3, 1}));
  }
}

// No exception may cross the C boundary, so guarded turns it into status 2 and returns a zero
// value. A standard exception keeps its text; a thrown int has none and gets the fixed one.
TEST_F(Exports, PanicsAreReportedWithTheirTextOrAsUnknown) {
  CoreCallStatus st{};
  guarded<void>(&st, [] { throw std::runtime_error("boom"); });
  EXPECT_EQ(st.code, 2);
  EXPECT_EQ(text_of(st.errorBuf), "boom");
  st = {};
  EXPECT_EQ(guarded<std::uint64_t>(&st, []() -> std::uint64_t { throw 42; }), 0u);
  EXPECT_EQ(text_of(st.errorBuf), "Unknown panic!");
}

TEST_F(Exports, ScanFailureIsTheDeclaredError) {
  CoreCallStatus st{};
  CoreBuffer r = vocalquill_ffi_fn_func_scan_markdown_folder(buf("/nonexistent/folder"), buf("/nonexistent/out.json"), &st);
  EXPECT_EQ(r.data, nullptr);
  // Status 1 means the error buffer holds a lowered FfiScanError that has to be decoded, unlike
  // status 2, where it holds plain text.
  ASSERT_EQ(st.code, 1);
  auto error = read_all<FfiScanError>(text_of(st.errorBuf));
  // rfind from position 0 is a prefix test. The rest of the message comes from the system and is
  // left open.
  EXPECT_EQ(error.to_string().rfind("Scan error: ", 0), 0u) << error.to_string();
}

// Whatever bytes a text was made of (file names, system messages), the shell reads UTF-8.
TEST_F(Exports, EveryTextHandedOverIsUtf8) {
  // Four bytes here are not valid UTF-8: FF, a C3 with no continuation byte, and E2 82 cut off
  // before its third byte. Each becomes its own U+FFFD, which is why the expected text has four of
  // them while the characters between stay as they are.
  const std::string bad = "name \xFF\xC3( \xE2\x82";
  const std::string shown = "name \uFFFD\uFFFD( \uFFFD\uFFFD";
  CoreCallStatus st{};
  guarded<void>(&st, [&] { throw std::runtime_error(bad); });
  EXPECT_EQ(text_of(st.errorBuf), shown);
  EXPECT_EQ(text_of(lower_string(bad)), shown);
  // The replacement also has to happen inside a lowered error, where the text is one field among
  // others. Reading it back would fail on invalid UTF-8.
  EXPECT_EQ(read_all<FfiScanError>(text_of(lower(FfiScanError{FfiScanError::ScanFailed{bad}})))
                .to_string(),
            FfiScanError{FfiScanError::ScanFailed{shown}}.to_string());
  EXPECT_EQ(read_all<std::vector<std::string>>(text_of(lower(std::vector<std::string>{bad, "ok"}))),
            (std::vector<std::string>{shown, "ok"}));
  // Text that is already valid passes unchanged, U+FFFD of its own included.
  EXPECT_EQ(text_of(lower_string("\uFFFD 你好")), "\uFFFD 你好");

  test::TempDir notes;
  notes.write("good.md", "# Fine\n");
  // A link to a missing target can be listed but not opened, so the scan fails on a name that is
  // itself invalid UTF-8 and must put that name into its message. The readable good.md does not
  // rescue the scan.
  std::filesystem::create_symlink("gone", notes / "\xFF\xFE.md");
  CoreBuffer r = vocalquill_ffi_fn_func_scan_markdown_folder(
      buf(notes.path().string()), buf((notes / "dict.json").string()), &st);
  EXPECT_EQ(r.data, nullptr);
  ASSERT_EQ(st.code, 1);
  // The expected text is built through FfiScanError itself, so the prefix it adds is not spelled
  // out again here.
  EXPECT_EQ(read_all<FfiScanError>(text_of(st.errorBuf)).to_string(),
            FfiScanError{FfiScanError::ScanFailed{"Read error " + notes.path().string() +
                                                  "/\uFFFD\uFFFD.md: No such file or directory"}}
                .to_string());
}

TEST_F(Exports, ModuleFunctionsAnswerThroughBuffers) {
  CoreCallStatus st{};
  EXPECT_EQ(text_of(vocalquill_ffi_fn_func_get_version(&st)), "0.1.0");
  EXPECT_EQ(vocalquill_ffi_fn_func_validate_config(buf("not json"), &st), 0);
  // The bytes are status 200, an empty body of length 0 and one byte too many, which fails the
  // argument before any parsing of the response starts.
  CoreBuffer parsed = vocalquill_ffi_fn_func_parse_polish_response(hexbuf("00 C8 00 00 00 00 00"), buf("gemini"), &st);
  EXPECT_EQ(st.code, 2);
  EXPECT_EQ(text_of(st.errorBuf), "Failed to convert arg 'response':\njunk data left in buffer after lifting (count: 1)");
  EXPECT_EQ(parsed.data, nullptr);
}

// send: every status the shell may answer, and what the core makes of it.
TEST_F(Exports, SendAnswersTable) {
  // Code 0 promises a complete result, so a cut or overlong one is a panic. Code 1 carries a
  // lowered TransportError, and only a decodable one reaches the caller as an ordinary error:
  // index 1 with "down" does, index 2 panics. Code 2 carries plain text, which appears quoted with
  // its quotes and newline escaped. Other codes, such as 7, are treated as unexpected too.
  struct Case {
    std::int8_t code;
    const char* result_hex;  // null: no result
    const char* error;       // raw error bytes (hex), null: none
    const char* outcome;     // "status N", "error M" or the panic text
  } cases[] = {
      {0, "01 F4 00 00 00 00", nullptr, "status 500"},
      {0, "00", nullptr, "UnexpectedCallbackError(reason: \"not enough bytes remaining in buffer (1 < 2)\")"},
      {0, "00 C8 00 00 00 00 00", nullptr, "UnexpectedCallbackError(reason: \"junk data left in buffer after lifting (count: 1)\")"},
      {1, nullptr, "00 00 00 01 00 00 00 04 64 6F 77 6E", "error down"},
      {1, nullptr, "00 00 00 02 00 00 00 00",
       "UnexpectedCallbackError(reason: \"Error lifting from core buffer: Invalid TransportError enum value: 2\")"},
      {2, nullptr, "62 61 64 20 22 78 22 0A", "UnexpectedCallbackError(reason: \"bad \\\"x\\\"\\n\")"},
      {7, nullptr, "", "UnexpectedCallbackError(reason: \"\")"},
  };
  for (const auto& c : cases) {
    // The lambda refers to the current row, so it may only be used within this pass of the loop;
    // the next pass replaces it.
    FakeShell::instance().answer_with([&](const std::string&, CoreBuffer* result, CoreCallStatus* st) {
      st->code = c.code;
      if (c.result_hex) *result = hexbuf(c.result_hex);
      if (c.error) st->errorBuf = hexbuf(c.error);
    });
    FfiLlmTransportProxy proxy(9);
    std::string outcome;
    try {
      auto r = proxy.send(HttpRequest{"u", "GET", {}, {}});
      // Reached when send returns normally. A declared error comes back inside the Result and gets
      // the prefix "error", while a panic is thrown and keeps its bare text.
      outcome = r.ok() ? "status " + std::to_string(r.value().status) : "error " + r.error().to_string();
    } catch (const Panic& p) {
      outcome = p.what();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

// These methods declare no error type, so unlike send they have no ordinary way to report failure
// and each bad answer ends in a Panic.
TEST_F(Exports, OtherMethodsPanicOnAnyFailure) {
  FfiUiCallbackProxy ui(7);
  FakeShell::instance().answer_with([](const std::string&, CoreBuffer*, CoreCallStatus* st) {
    st->code = 2;
    st->errorBuf = FakeShell::buffer("The object in the handle map has been dropped already");
  });
  try {
    ui.on_state_change(SessionState::Idle);
    ADD_FAILURE();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(),
                 "Callback interface failure: UnexpectedCallbackError(reason: \"The object in the handle map has "
                 "been dropped already\")");
  }
  // Status 1 stands for a declared error, which this method does not have, so it gets a different
  // text from status 2.
  FakeShell::instance().answer_with([](const std::string&, CoreBuffer*, CoreCallStatus* st) { st->code = 1; });
  // The macro proves only the exception's type. The inner catch compares the text and rethrows so
  // that the macro still sees the Panic.
  EXPECT_THROW(
      {
        try {
          ui.on_live_transcript("x");
        } catch (const Panic& p) {
          EXPECT_STREQ(p.what(), "Callback interface method returned unexpected error");
          throw;
        }
      },
      Panic);
  // The size 5 is given explicitly because the leading zero bytes would otherwise end the string.
  // The answer claims length 2 but holds only one character, giving (1 < 2).
  FakeShell::instance().answer_with(
      [](const std::string&, CoreBuffer* r, CoreCallStatus*) { *r = FakeShell::buffer(std::string("\0\0\0\2o", 5)); });
  FfiSttCallbackProxy stt(1);
  try {
    stt.stop_streaming();
    ADD_FAILURE();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(),
                 "Callback interface failure: UnexpectedCallbackError(reason: \"not enough bytes remaining in buffer "
                 "(1 < 2)\")");
  }
}

TEST_F(Exports, UnregisteredTablePanics) {
  FfiUiCallbackProxy proxy(7);
  auto& slot = vtable_slot<VqVtableFfiUiCallback>();
  // Takes the registered table away to imitate a shell that never registered one. The slot is
  // shared by the whole process, so the old pointer is kept for restoring.
  const auto* saved = slot.exchange(nullptr);
  std::string text;
  try {
    proxy.on_live_transcript("x");
  } catch (const Panic& p) {
    text = p.what();
  }
  // Restored before the result is checked and before the proxy goes out of scope, so neither the
  // proxy's release nor later tests meet an empty slot.
  slot.store(saved);
  EXPECT_EQ(text, "Foreign pointer not set.  This is likely a binding bug.");
}

// Futures.

struct Continuations {
  std::mutex m;
  std::condition_variable cv;
  // The pairs of caller data and poll code, in the order they arrived. Guarded by m, since a
  // continuation may run on another thread.
  std::vector<std::pair<std::uint64_t, std::int8_t>> seen;
  // The continuation is a plain function pointer and cannot capture anything, so its results go to
  // one shared object. It is deliberately left undeleted, so a late callback during shutdown still
  // finds it.
  static Continuations& instance() {
    static auto* c = new Continuations();
    return *c;
  }
  // Code 0 means the future is ready to complete; code 1 means it should be polled again.
  static void callback(std::uint64_t data, std::int8_t code) {
    auto& c = instance();
    std::lock_guard l(c.m);
    c.seen.push_back({data, code});
    c.cv.notify_all();
  }
  // Counts everything since the last clear and has no time limit, so a lost wake shows up as a
  // hanging test rather than a failed one.
  void wait_for(std::size_t n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return seen.size() >= n; });
  }
  void clear() {
    std::lock_guard l(m);
    seen.clear();
  }
};

// Has no point where it waits, so it finishes within the first poll.
Task<Result<std::uint64_t, FfiSherpaError>> immediate() { co_return std::uint64_t{42}; }

TEST_F(Exports, FutureReadyInFirstPollCompletesOnce) {
  auto& c = Continuations::instance();
  c.clear();
  std::uint64_t f = start_future<std::uint64_t>(immediate(), [](std::uint64_t v) { return v; });
  ffi_vocalquill_ffi_future_poll_u64(f, &Continuations::callback, 11);
  // Checked without waiting or locking, because the continuation has to run on this thread, inside
  // the poll call.
  ASSERT_EQ(c.seen.size(), 1u);  // before poll returned
  EXPECT_EQ(c.seen[0], (std::pair<std::uint64_t, std::int8_t>{11, 0}));
  CoreCallStatus st{};
  EXPECT_EQ(ffi_vocalquill_ffi_future_complete_u64(f, &st), 42u);
  EXPECT_EQ(st.code, 0);
  // The result can be taken only once. A second attempt returns 0 with status 3, and the future
  // still has to be freed afterwards.
  EXPECT_EQ(ffi_vocalquill_ffi_future_complete_u64(f, &st), 0u);
  EXPECT_EQ(st.code, 3);
  ffi_vocalquill_ffi_future_free_u64(f);
}

// A call that wakes itself while it runs, as a blocking job that finishes at once would.
class WakingCall final : public Call<Unit> {
 public:
  // Scripted by call count: the first poll wakes itself and is not ready, the second keeps the
  // waker and is not ready, and from the third on the call is ready.
  bool poll(const Waker& waker) override {
    ++polls;
    if (polls == 1) waker();  // the wake arrives before the continuation is stored
    if (polls == 2) saved = waker;
    return polls >= 3;
  }
  Unit complete(CoreCallStatus*) override { return {}; }
  int polls = 0;
  // A copy of the waker that outlives the poll, so the test can play the part of work finishing
  // later.
  Waker saved;
};

TEST_F(Exports, WakeBeforeTheContinuationIsStoredIsNotLost) {
  auto& c = Continuations::instance();
  c.clear();
  auto call = std::make_unique<WakingCall>();
  // The future takes ownership of the call, so this pointer is valid only until the future is
  // freed.
  WakingCall* raw = call.get();
  std::uint64_t f = future_handle<Unit>(std::move(call));
  // The wake arrives while the poll is still running. If it were dropped, the continuation would
  // be stored with nothing left to fire it; instead it runs right away with code 1.
  ffi_vocalquill_ffi_future_poll_void(f, &Continuations::callback, 1);
  ASSERT_EQ(c.seen.size(), 1u);
  EXPECT_EQ(c.seen[0].second, 1);  // poll again, at once
  // No wake is pending and the call is not ready, so this continuation is kept and nothing new is
  // recorded until saved() is called.
  ffi_vocalquill_ffi_future_poll_void(f, &Continuations::callback, 2);
  EXPECT_EQ(c.seen.size(), 1u);  // stored
  raw->saved();                  // the awaited work completes
  ASSERT_EQ(c.seen.size(), 2u);
  EXPECT_EQ(c.seen[1], (std::pair<std::uint64_t, std::int8_t>{2, 1}));
  // No continuation is stored at this moment, so this wake must not produce a callback by itself.
  raw->saved();  // a wake between two polls is remembered...
  ffi_vocalquill_ffi_future_poll_void(f, &Continuations::callback, 3);
  ASSERT_EQ(c.seen.size(), 3u);
  // The third poll finds the call finished, so tag 3 receives code 0, and the earlier wake adds no
  // extra entry.
  EXPECT_EQ(c.seen[2], (std::pair<std::uint64_t, std::int8_t>{3, 0}));
  ffi_vocalquill_ffi_future_free_void(f);
}

// Starting a future has no status argument, so a bad argument cannot be reported at once. It is
// carried by the future and delivered on completion, while the object reference is given back
// immediately.
TEST_F(Exports, FutureWithABadArgumentReleasesTheObjectAtOnce) {
  auto backend = std::make_shared<test::FakeSttBackend>();
  auto session = std::make_shared<SherpaOnnxSession>(nullptr, &Runtime::instance(), backend,
                                                     std::make_shared<test::RecordingSttCallback>());
  // Watches the session without keeping it alive. The shared pointer is moved into the handle
  // below, which leaves the handle as the only owner.
  std::weak_ptr<SherpaOnnxSession> weak = session;
  std::uint64_t h = new_handle(std::move(session));
  CoreCallStatus st{};
  // The leading 02 is not a valid optional tag, so converting the options fails although the bytes
  // after it are well formed. The clone's reference is used up all the same.
  std::uint64_t f = vocalquill_ffi_fn_method_sherpaonnxsession_finalize(vocalquill_ffi_fn_clone_sherpaonnxsession(h, &st),
                                                                       hexbuf("02 00 00 00 00 00 00 3E 80"));
  EXPECT_EQ(box_of<SherpaOnnxSession>(h).refs.load(), 1u);
  vocalquill_ffi_fn_free_sherpaonnxsession(h, &st);
  // The future f still exists here, so an expired pointer shows that it keeps no reference to the
  // session.
  EXPECT_TRUE(weak.expired());  // the failed call holds nothing
  auto& c = Continuations::instance();
  c.clear();
  ffi_vocalquill_ffi_future_poll_buffer(f, &Continuations::callback, 5);
  ASSERT_EQ(c.seen.size(), 1u);
  // A failed call is reported as ready, not as pending. The failure itself only becomes visible in
  // the status of the complete call.
  EXPECT_EQ(c.seen[0].second, 0);
  CoreBuffer r = ffi_vocalquill_ffi_future_complete_buffer(f, &st);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(st.code, 2);
  EXPECT_EQ(text_of(st.errorBuf), "Failed to convert arg 'opts':\nunexpected tag byte for Option");
  ffi_vocalquill_ffi_future_free_buffer(f);
}

TEST_F(Exports, TranscribePartialRunsThroughTheFuture) {
  auto backend = std::make_shared<test::FakeSttBackend>();
  backend->answer_with([](const test::FakeSttBackend::Call&) { return Result<std::string, SttError>(std::string("hi")); });
  auto cb = std::make_shared<test::RecordingSttCallback>();
  std::uint64_t h = new_handle(std::make_shared<SherpaOnnxSession>(nullptr, &Runtime::instance(), backend, cb));
  CoreCallStatus st{};
  // The audio is a list with count 1 and the single sample 1.0 (3F800000).
  vocalquill_ffi_fn_method_sherpaonnxsession_push_audio(vocalquill_ffi_fn_clone_sherpaonnxsession(h, &st),
                                                        hexbuf("00 00 00 01 3F 80 00 00"), &st);
  ASSERT_EQ(st.code, 0);
  // The options are an absent optional (00), an empty list (four zero bytes) and 16000, which is
  // 00 00 3E 80.
  std::uint64_t f = vocalquill_ffi_fn_method_sherpaonnxsession_transcribe_partial(
      vocalquill_ffi_fn_clone_sherpaonnxsession(h, &st), hexbuf("00 00 00 00 00 00 00 3E 80"));
  auto& c = Continuations::instance();
  // Drives the future as the shell would, polling again after each code 1 until code 0. Clearing
  // has to come before the poll, because the continuation may fire before poll returns and its
  // entry would otherwise be erased, leaving wait_for stuck.
  for (std::size_t n = 1;; ++n) {
    c.clear();
    ffi_vocalquill_ffi_future_poll_void(f, &Continuations::callback, n);
    c.wait_for(1);
    if (c.seen[0].second == 0) break;
  }
  ffi_vocalquill_ffi_future_complete_void(f, &st);
  EXPECT_EQ(st.code, 0);
  ffi_vocalquill_ffi_future_free_void(f);
  // The future itself returns nothing; the text "hi" from the fake backend reaches the shell
  // through the callback, exactly once.
  EXPECT_EQ(cb->partials(), std::vector<std::string>{"hi"});
  vocalquill_ffi_fn_free_sherpaonnxsession(h, &st);
}

}  // namespace
}  // namespace vq::ffi
