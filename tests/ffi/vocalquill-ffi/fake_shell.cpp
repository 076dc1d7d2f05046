/*
 * Plays the foreign side of the callback interfaces for the tests. The method entries of the
 * tables copy their argument buffers into strings, release them, and pass them with the handle and
 * the method name to one recorder, which stores the call and then runs the scripted answer. All
 * records sit in a single shared object behind its mutex, because callbacks can arrive on other
 * threads. The tables must be installed before the core calls through them; a reset drops the
 * records and the script but leaves the tables registered.
 */
#include "tests/ffi/vocalquill-ffi/fake_shell.hpp"

namespace vq::test {

namespace {

std::string take(CoreBuffer b) {
  // The bytes are copied before the free below, which ends the buffer's life; a null data pointer
  // gives an empty string.
  std::string s = b.data ? std::string(reinterpret_cast<const char*>(b.data), b.len) : std::string();
  CoreCallStatus st{};
  ffi_vocalquill_ffi_buffer_free(b, &st);
  return s;
}

void record(std::uint64_t h, const char* method, std::vector<std::string> args, CoreBuffer* result,
            CoreCallStatus* st) {
  // void1 and void2 pass a null result, so an answer that fills the slot has to look at the method
  // name first.
  FakeShell& s = FakeShell::instance();
  FakeShell::Answer answer;
  {
    std::lock_guard lock(s.mutex);
    s.calls_.push_back({h, method, std::move(args)});
    answer = s.answer_;
  }
  // Runs on a copy after the lock is gone, so an answer may itself use calls() or answer_with();
  // under the non-recursive mutex that would lock up.
  if (answer) answer(method, result, st);
}

void fake_free(std::uint64_t h) {
  std::lock_guard lock(FakeShell::instance().mutex);
  // Duplicates are kept, so a handle released twice shows up twice.
  FakeShell::instance().freed_.push_back(h);
}
// A clone keeps the number of its original, so the records cannot tell the two apart.
std::uint64_t fake_clone(std::uint64_t h) { return h; }

// The table slots are plain function pointers with nowhere to carry a name, so the name is a
// template argument and each method gets its own function.
template <const char* Name>
void void1(std::uint64_t h, CoreBuffer a, std::uint8_t*, CoreCallStatus* st) {
  record(h, Name, {take(a)}, nullptr, st);
}
template <const char* Name>
void void2(std::uint64_t h, CoreBuffer a, CoreBuffer b, std::uint8_t*, CoreCallStatus* st) {
  record(h, Name, {take(a), take(b)}, nullptr, st);
}
template <const char* Name>
void res0(std::uint64_t h, CoreBuffer* r, CoreCallStatus* st) {
  record(h, Name, {}, r, st);
}
template <const char* Name>
void res1(std::uint64_t h, CoreBuffer a, CoreBuffer* r, CoreCallStatus* st) {
  record(h, Name, {take(a)}, r, st);
}
template <const char* Name>
void res2(std::uint64_t h, CoreBuffer a, CoreBuffer b, CoreBuffer* r, CoreCallStatus* st) {
  record(h, Name, {take(a), take(b)}, r, st);
}

// Named arrays, because a string literal cannot be a template argument.
constexpr char kSend[] = "send", kStart[] = "start_streaming", kStop[] = "stop_streaming",
               kBegin[] = "begin_segment", kUpdate[] = "update_segment", kReplace[] = "replace_segment",
               kCommit[] = "commit_all_via_clipboard", kState[] = "on_state_change",
               kNotify[] = "show_notification", kLive[] = "on_live_transcript", kPartial[] = "on_partial",
               kError[] = "on_error", kSegmentText[] = "on_segment_transcript", kSegment[] = "on_segment";

const VqVtableFfiLlmTransport kTransport{&fake_free, &fake_clone, &res1<kSend>};
const VqVtableFfiSttCallback kStt{&fake_free, &fake_clone, &void1<kStart>, &res0<kStop>};
const VqVtableFfiTextInjectorCallback kInjector{&fake_free, &fake_clone, &res0<kBegin>, &res2<kUpdate>,
                                                &res2<kReplace>, &res1<kCommit>};
const VqVtableFfiUiCallback kUi{&fake_free, &fake_clone, &void1<kState>, &void2<kNotify>, &void1<kLive>};
const VqVtableSttPartialCallback kPartialTable{&fake_free, &fake_clone, &void1<kPartial>, &void1<kError>,
                                               &void1<kSegmentText>};
// Shares void1<kError> with the table above, so only the handle tells which interface an on_error
// came from.
const VqVtableVadSegmentCallback kVad{&fake_free, &fake_clone, &void1<kSegment>, &void1<kError>};

}  // namespace

FakeShell& FakeShell::instance() {
  // Never deleted, so a callback that arrives during static destruction still finds a live mutex.
  static auto* s = new FakeShell();
  return *s;
}

void FakeShell::install() {
  vocalquill_ffi_fn_init_callback_vtable_ffillmtransport(&kTransport);
  vocalquill_ffi_fn_init_callback_vtable_ffisttcallback(&kStt);
  vocalquill_ffi_fn_init_callback_vtable_ffitextinjectorcallback(&kInjector);
  vocalquill_ffi_fn_init_callback_vtable_ffiuicallback(&kUi);
  vocalquill_ffi_fn_init_callback_vtable_sttpartialcallback(&kPartialTable);
  vocalquill_ffi_fn_init_callback_vtable_vadsegmentcallback(&kVad);
}

void FakeShell::reset() {
  std::lock_guard lock(mutex);
  freed_.clear();
  calls_.clear();
  // An empty function makes record() skip the answer.
  answer_ = nullptr;
}

std::vector<std::uint64_t> FakeShell::freed() const {
  std::lock_guard lock(mutex);
  return freed_;
}
std::vector<FakeShell::Call> FakeShell::calls() const {
  std::lock_guard lock(mutex);
  return calls_;
}
void FakeShell::answer_with(Answer a) {
  std::lock_guard lock(mutex);
  answer_ = std::move(a);
}

CoreBuffer FakeShell::buffer(const std::string& bytes) {
  CoreCallStatus st{};
  return ffi_vocalquill_ffi_buffer_from_bytes(
      BorrowedBytes{static_cast<std::int32_t>(bytes.size()),
                    bytes.empty() ? nullptr : reinterpret_cast<const std::uint8_t*>(bytes.data())},
      &st);
}

}  // namespace vq::test
