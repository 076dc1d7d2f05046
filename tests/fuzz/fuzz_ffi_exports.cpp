// Feeds arbitrary bytes as each buffer argument of every exported entry point, and as every
// answer of the shell's callbacks: each call must end with status 0, 1 or 2, never crash and
// never leak.
//
// Build and run (from the repository root):
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
//     -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
//     -DCMAKE_C_FLAGS="-fsanitize=address,fuzzer-no-link" \
//     -DCMAKE_CXX_FLAGS="-fsanitize=address,fuzzer-no-link" \
//     -DVQ_FUZZ=ON -DVQ_BUILD_BENCH=OFF -DVQ_WERROR=OFF
//   cmake --build build/fuzz --target fuzz_ffi_exports
//   build/fuzz/tests/fuzz/fuzz_ffi_exports -max_total_time=60 -rss_limit_mb=4096

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ffi/vocalquill-ffi/export.hpp"
#include "ffi/vocalquill-ffi/sherpa_session.hpp"
#include "ffi/vocalquill-ffi/vocalquill_ffi.h"

namespace {

// Global because the vtable entries are plain function pointers and can't capture anything. The
// cases that fuzz the shell's answers set both globals before making their calls.
std::string g_answer;  // the bytes every callback with a result answers with
int g_answer_code = 0;

// An empty string goes in as length 0 with a null pointer. The harness never frees a buffer after
// passing it to an exported call, so the callee has to take it over.
CoreBuffer make(const std::string& bytes) {
  CoreCallStatus st{};
  return ffi_vocalquill_ffi_buffer_from_bytes(
      BorrowedBytes{static_cast<int32_t>(bytes.size()),
                    bytes.empty() ? nullptr : reinterpret_cast<const uint8_t*>(bytes.data())},
      &st);
}
// Freeing a buffer that the library itself handed out must report 0; anything else aborts, which
// the fuzzer records as a crash.
void drop(CoreBuffer b) {
  CoreCallStatus st{};
  ffi_vocalquill_ffi_buffer_free(b, &st);
  if (st.code != 0) std::abort();
}
// Enforces the 0 to 2 range, frees the error buffer and zeroes the status so that it can serve the
// next call. Because of the reset, checking the same status twice in a row does no harm.
void check(CoreCallStatus& st) {
  if (st.code < 0 || st.code > 2) std::abort();
  drop(st.errorBuf);
  st = CoreCallStatus{};
}

// The shell: frees what it is given, answers with the fuzzer's bytes.
void f_free(uint64_t) {}
// Shell handles here are bare numbers such as 1, 3 or 5 with no object behind them, so a clone can
// return the same number and a free has nothing to do.
uint64_t f_clone(uint64_t h) { return h; }
// Makes one buffer in either branch: the result when the code is 0, otherwise the error buffer
// next to a non-zero status. In the error case the result slot is left untouched.
void answer(CoreBuffer* r, CoreCallStatus* st) {
  if (g_answer_code == 0) {
    *r = make(g_answer);
  } else {
    st->code = static_cast<int8_t>(g_answer_code);
    st->errorBuf = make(g_answer);
  }
}
// Callbacks own the buffers passed to them, so each one must drop its arguments or the leak check
// would report them.
void v1(uint64_t, CoreBuffer a, uint8_t*, CoreCallStatus*) { drop(a); }
void v2(uint64_t, CoreBuffer a, CoreBuffer b, uint8_t*, CoreCallStatus*) { drop(a), drop(b); }
void r0(uint64_t, CoreBuffer* r, CoreCallStatus* st) { answer(r, st); }
void r1(uint64_t, CoreBuffer a, CoreBuffer* r, CoreCallStatus* st) { drop(a), answer(r, st); }
void r2(uint64_t, CoreBuffer a, CoreBuffer b, CoreBuffer* r, CoreCallStatus* st) { drop(a), drop(b), answer(r, st); }

// The tables are filled by position, so each function must match its slot's signature. The v
// functions return nothing, the r functions answer with a buffer, and the digit is the number of
// buffer arguments.
const VqVtableFfiLlmTransport kTransport{&f_free, &f_clone, &r1};
const VqVtableFfiSttCallback kStt{&f_free, &f_clone, &v1, &r0};
const VqVtableFfiTextInjectorCallback kInjector{&f_free, &f_clone, &r0, &r2, &r2, &r1};
const VqVtableFfiUiCallback kUi{&f_free, &f_clone, &v1, &v2, &v1};
const VqVtableSttPartialCallback kPartial{&f_free, &f_clone, &v1, &v1, &v1};
const VqVtableVadSegmentCallback kVad{&f_free, &f_clone, &v1, &v1};

// Succeeds at once without a model, so the fuzzed bytes exercise the session code around the
// backend.
class InstantBackend : public vq::SttBackend {
 public:
  vq::Result<std::string, vq::SttError> transcribe(std::span<const float>, const vq::SttOpts&) override {
    return std::string("x");
  }
  vq::Result<vq::Unit, vq::SttError> load(const vq::SttConfig&) override { return vq::Unit{}; }
  void unload() override {}
  bool is_ready() const override { return true; }
};

class NullPartial : public vq::ffi::SttPartialCallback {
 public:
  void on_partial(const std::string&) override {}
  void on_error(const std::string&) override {}
  void on_segment_transcript(const std::string&) override {}
};

// Splits the input into pieces, each led by a one-byte length; the last takes the rest.
std::vector<std::string> pieces(const uint8_t* data, size_t size, size_t n) {
  std::vector<std::string> out;
  size_t i = 0;
  for (size_t k = 0; k + 1 < n; ++k) {
    // A missing length byte counts as 0 and an excessive one is cut to what is left, so n pieces
    // come back however short the input is. With n = 3, the bytes 2 'a' 'b' 9 'c' give "ab", "c"
    // and an empty last piece.
    size_t len = i < size ? data[i++] : 0;
    if (len > size - i) len = size - i;
    out.emplace_back(reinterpret_cast<const char*>(data + i), len);
    i += len;
  }
  out.emplace_back(reinterpret_cast<const char*>(data + i), size - i);
  return out;
}

struct Waiter {
  // The data argument carries the address of the atomic in await. Code 0 is stored as 2, meaning
  // ready, and any other code as 1, meaning poll again; 0 is kept for "not called yet".
  static void cb(uint64_t data, int8_t code) { reinterpret_cast<std::atomic<int>*>(data)->store(code == 0 ? 2 : 1); }
};

// Polls a future until it reports ready. The state lives on this stack frame and its address is
// given to the callback, so each round must spin until the callback has fired before the variable
// goes out of scope.
template <class Poll>
void await(uint64_t f, Poll poll) {
  for (;;) {
    std::atomic<int> state{0};
    poll(f, &Waiter::cb, reinterpret_cast<uint64_t>(&state));
    while (state.load() == 0) {
    }
    if (state.load() == 2) return;
  }
}

// Uses fixed arguments so that the fuzzed bytes go to the session's methods; the constructor gets
// its own fuzzed arguments in case 7.
uint64_t new_ffisession() {
  CoreCallStatus st{};
  uint64_t h = vocalquill_ffi_fn_constructor_ffisession_new(1, 3, 5, 7, make(std::string(1, '\0')), 0,
                                                            make(std::string(4, '\0')), make("gemini"), make("m"), &st);
  check(st);
  return h;
}

// Builds the session in C++ rather than through the exported constructor, so no model has to load.
// The handle is still released through the exported free function.
uint64_t new_sherpa() {
  return vq::ffi::new_handle(std::make_shared<vq::ffi::SherpaOnnxSession>(
      nullptr, &vq::ffi::Runtime::instance(), std::make_shared<InstantBackend>(), std::make_shared<NullPartial>()));
}

}  // namespace

// libFuzzer runs this once before the first input. The tables must be registered by then, because
// the library reaches the shell only through them; they are globals, so they stay valid for the
// whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vocalquill_ffi_fn_init_callback_vtable_ffillmtransport(&kTransport);
  vocalquill_ffi_fn_init_callback_vtable_ffisttcallback(&kStt);
  vocalquill_ffi_fn_init_callback_vtable_ffitextinjectorcallback(&kInjector);
  vocalquill_ffi_fn_init_callback_vtable_ffiuicallback(&kUi);
  vocalquill_ffi_fn_init_callback_vtable_sttpartialcallback(&kPartial);
  vocalquill_ffi_fn_init_callback_vtable_vadsegmentcallback(&kVad);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the entry point, so 26 selects case 2. The second byte is a spare flag
  // and the rest is split into six argument pieces.
  const int entry = data[0] % 24;
  const int8_t flag = static_cast<int8_t>(data[1]);
  auto p = pieces(data + 2, size - 2, 6);
  CoreCallStatus st{};
  // Put in front of the fuzzed paths in cases 2 and 4, so that they start under a directory that
  // is not expected to exist rather than wherever the input says.
  const std::string safe_dir = "/nonexistent-vq-fuzz/";
  switch (entry) {
    // The result is dropped whatever the status says, so a failed call must still return a buffer
    // that can be freed.
    case 0: drop(vocalquill_ffi_fn_func_build_polish_request(make(p[0]), make(p[1]), make(p[2]), make(p[3]), make(p[4]), &st)); break;
    case 1: drop(vocalquill_ffi_fn_func_build_select_polish_request(make(p[0]), make(p[1]), make(p[2]), make(p[3]), make(p[4]), make(p[5]), &st)); break;
    case 2: drop(vocalquill_ffi_fn_func_load_dictionary_terms(make(safe_dir + p[0]), &st)); break;
    case 3: drop(vocalquill_ffi_fn_func_parse_polish_response(make(p[0]), make(p[1]), &st)); break;
    case 4: drop(vocalquill_ffi_fn_func_scan_markdown_folder(make(safe_dir + p[0]), make(safe_dir + p[1]), &st)); break;
    case 5: vocalquill_ffi_fn_func_validate_config(make(p[0]), &st); break;
    case 6:
      g_answer = p[1];
      // Gives 0 to 3. A shell status of 3 lies outside what an exported call may report, so the
      // library must not pass it through unchanged.
      g_answer_code = flag & 3;
      vocalquill_ffi_fn_func_verify_api_key(make(p[0]), 5, make(p[2]), make(p[3]), &st);
      break;
    case 7: {
      CoreCallStatus s2{};
      uint64_t h = vocalquill_ffi_fn_constructor_ffisession_new(1, 3, 5, 7, make(p[0]), flag, make(p[1]), make(p[2]), make(p[3]), &st);
      // A zero handle means the constructor failed and there is nothing to free.
      if (h != 0) vocalquill_ffi_fn_free_ffisession(h, &s2);
      check(s2);
      break;
    }
    case 8: case 9: case 10: case 11: {
      // A dictation driven with fuzzed arguments, the shell answering with fuzzed bytes.
      g_answer = p[3];
      g_answer_code = flag & 3;
      uint64_t s = new_ffisession();
      CoreCallStatus s2{};
      // Each method call uses up the handle it receives, so it gets a fresh clone while s stays
      // valid for the final free. Clone reports into s2, which keeps its status apart from the
      // method's own in st.
      auto again = [&] { return vocalquill_ffi_fn_clone_ffisession(s, &s2); };
      if (entry == 8) vocalquill_ffi_fn_method_ffisession_on_trigger_event(again(), make(p[0]), &st);
      if (entry == 9) vocalquill_ffi_fn_method_ffisession_deliver_polish_result(again(), make(p[0]), make(p[1]), &st);
      if (entry == 10) {
        // The length is given explicitly because the leading zero bytes would otherwise end the
        // string at once. The fuzzed transcripts are delivered between two fixed events.
        vocalquill_ffi_fn_method_ffisession_on_trigger_event(again(), make(std::string("\0\0\0\3", 4)), &s2);
        check(s2);
        vocalquill_ffi_fn_method_ffisession_on_partial_transcript(again(), make(p[0]), &st);
        // Checked after each call, since the next one would overwrite st and lose any error buffer
        // in it.
        check(st);
        vocalquill_ffi_fn_method_ffisession_on_segment_transcript(again(), make(p[1]), &st);
        check(st);
        vocalquill_ffi_fn_method_ffisession_on_trigger_event(again(), make(std::string("\0\0\0\4", 4)), &st);
      }
      if (entry == 11) {
        // The fuzzed event comes first, so that the state, the pending polishes and the cancel are
        // exercised in whatever state it leaves behind.
        vocalquill_ffi_fn_method_ffisession_on_trigger_event(again(), make(p[0]), &s2);
        check(s2);
        drop(vocalquill_ffi_fn_method_ffisession_state(again(), &st));
        check(st);
        drop(vocalquill_ffi_fn_method_ffisession_take_pending_polishes(again(), &st));
        check(st);
        vocalquill_ffi_fn_method_ffisession_cancel_session(again(), &st);
      }
      check(st);
      check(s2);
      vocalquill_ffi_fn_free_ffisession(s, &s2);
      check(s2);
      break;
    }
    case 12: case 13: case 14: case 15: case 16: {
      uint64_t s = new_sherpa();
      CoreCallStatus s2{};
      auto again = [&] { return vocalquill_ffi_fn_clone_sherpaonnxsession(s, &s2); };
      if (entry == 12) vocalquill_ffi_fn_method_sherpaonnxsession_push_audio(again(), make(p[0]), &st);
      if (entry == 13) vocalquill_ffi_fn_method_sherpaonnxsession_set_inference_opts(again(), make(p[0]), &st);
      if (entry == 14) {
        // Starting the call takes no status; failures surface in complete. The order is poll until
        // ready, complete once, then free, using the function family that matches the result type:
        // buffer, void or u64.
        uint64_t f = vocalquill_ffi_fn_method_sherpaonnxsession_finalize(again(), make(p[0]));
        await(f, &ffi_vocalquill_ffi_future_poll_buffer);
        drop(ffi_vocalquill_ffi_future_complete_buffer(f, &st));
        ffi_vocalquill_ffi_future_free_buffer(f);
      }
      if (entry == 15) {
        uint64_t f = vocalquill_ffi_fn_method_sherpaonnxsession_transcribe_partial(again(), make(p[0]));
        await(f, &ffi_vocalquill_ffi_future_poll_void);
        ffi_vocalquill_ffi_future_complete_void(f, &st);
        ffi_vocalquill_ffi_future_free_void(f);
      }
      if (entry == 16) {
        vocalquill_ffi_fn_method_sherpaonnxsession_has_vad(again(), &st);
        check(st);
        vocalquill_ffi_fn_method_sherpaonnxsession_cancel(again(), &st);
      }
      check(st);
      check(s2);
      vocalquill_ffi_fn_free_sherpaonnxsession(s, &s2);
      check(s2);
      break;
    }
    case 17: {
      uint64_t f = vocalquill_ffi_fn_constructor_sherpaonnxsession_new(make(p[0]), 9);
      await(f, &ffi_vocalquill_ffi_future_poll_u64);
      // The result is a session handle, or 0 if construction failed.
      uint64_t h = ffi_vocalquill_ffi_future_complete_u64(f, &st);
      ffi_vocalquill_ffi_future_free_u64(f);
      if (h != 0) {
        CoreCallStatus s2{};
        vocalquill_ffi_fn_free_sherpaonnxsession(h, &s2);
        check(s2);
      }
      break;
    }
    case 18: {
      uint64_t h = vocalquill_ffi_fn_constructor_vadsession_new(make(p[0]), 11, &st);
      if (h != 0) {
        CoreCallStatus s2{};
        vocalquill_ffi_fn_method_vadsession_push_audio(vocalquill_ffi_fn_clone_vadsession(h, &s2), make(p[1]), &s2);
        check(s2);
        vocalquill_ffi_fn_method_vadsession_cancel(vocalquill_ffi_fn_clone_vadsession(h, &s2), &s2);
        check(s2);
        vocalquill_ffi_fn_free_vadsession(h, &s2);
        check(s2);
      }
      break;
    }
    // Passes data() directly, so an empty piece arrives as length 0 with a non-null pointer, a
    // combination that make does not produce.
    case 19: drop(ffi_vocalquill_traits_buffer_from_bytes(
                 BorrowedBytes{static_cast<int32_t>(p[0].size()), reinterpret_cast<const uint8_t*>(p[0].data())}, &st));
      break;
    case 20: {
      // Reads two bytes, high one first: 1 and 2 give 258. Sixteen bits cap the extra space at
      // 65535, and a piece shorter than two bytes asks for none.
      uint16_t extra = static_cast<uint16_t>(p[1].size() >= 2 ? (uint8_t(p[1][0]) << 8 | uint8_t(p[1][1])) : 0);
      drop(ffi_vocalquill_ffi_buffer_reserve(make(p[0]), extra, &st));
      break;
    }
    // Only the length of the piece matters here, which bounds the allocation by the input size.
    case 21: drop(ffi_vocalquill_traits_buffer_alloc(p[0].size(), &st)); break;
    case 22: drop(vocalquill_ffi_fn_func_get_default_config(&st)); check(st); drop(vocalquill_ffi_fn_func_get_version(&st)); break;
    case 23: {
      // Buffers whose fields break the invariants must be refused, not freed.
      CoreBuffer bad{static_cast<uint64_t>(flag & 1), static_cast<uint64_t>(flag & 2), nullptr};
      // Called directly because drop would abort on the very refusal that is expected. A flag of 3
      // gives the fields 1 and 2 with a null pointer; with both low bits clear the buffer is
      // simply empty.
      ffi_vocalquill_ffi_buffer_free(bad, &st);
      break;
    }
  }
  // Covers the cases that break without a check of their own; for the others st has already been
  // reset, so this passes trivially.
  check(st);
  return 0;
}
