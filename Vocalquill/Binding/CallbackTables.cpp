/*
 * Lets the core call shell objects through C function tables, one per interface. An entry wraps
 * the incoming buffers, then goes through tableMethod, which finds the object by handle and runs a
 * body that lifts the arguments, calls the method and lowers its result. An exception leaving the
 * body becomes a status instead of crossing into the core. Texts go through TextArg, whose buffer
 * and busy flag are kept per thread, while the objects themselves live in the maps of callbackMap.
 * registerCallbackTables hands the tables over and is run by the contract check.
 */
#include "Vocalquill/Binding/CallbackTables.hpp"

#include <cstdio>
#include <string>

#include "Vocalquill/Binding/CoreCall.hpp"

namespace vqapp {

namespace {

// Declared without a definition, so a table for an interface that has no specialization below
// fails to compile.
template <class P>
struct Name;
template <> struct Name<FfiLlmTransport> { static constexpr const char* value = "FfiLlmTransport"; };
template <> struct Name<FfiSttCallback> { static constexpr const char* value = "FfiSttCallback"; };
template <> struct Name<FfiTextInjectorCallback> { static constexpr const char* value = "FfiTextInjectorCallback"; };
template <> struct Name<FfiUiCallback> { static constexpr const char* value = "FfiUiCallback"; };
template <> struct Name<SttPartialCallback> { static constexpr const char* value = "SttPartialCallback"; };
template <> struct Name<VadSegmentCallback> { static constexpr const char* value = "VadSegmentCallback"; };

// A missing handle in free is not a failure: one line on stdout, and the program goes on.
template <class P>
void tableFree(std::uint64_t handle) {
  std::shared_ptr<P> object;
  try {
    object = callbackMap<P>().remove(handle);
  } catch (const BindingInternalError&) {
    std::printf("Callback interface %s: handle missing in free\n", Name<P>::value);
    std::fflush(stdout);
    return;
  }
  try {
    // Drops only the map's reference, outside the map. If a tableMethod call on another thread
    // still holds the object, it is destroyed when that call ends, on that thread.
    object.reset();
  } catch (...) {
    std::fprintf(stderr, "[binding] %s destructor failed\n", Name<P>::value);
  }
}

template <class P>
std::uint64_t tableClone(std::uint64_t handle) {
  try {
    return callbackMap<P>().clone(handle);
  } catch (...) {
    // This entry has no status to write a failure to and must return a usable handle, so unlike
    // tableFree it stops the program.
    fatalError(std::string("Callback interface ") + Name<P>::value + ": handle missing in clone");
  }
}

// Code 2 carries a plain message, the same form checkCallStatus reads as a panic. The text is
// copied into a buffer allocated by the core, so `text` may die with the exception it came from.
void reportFailure(CoreCallStatus* st, const char* text) {
  st->code = 2;
  st->errorBuf = lowerString(text);
}

// The frame of a method entry: the object looked up (lock released before the method runs),
// every failure written to the status; nothing is thrown back into the core.
template <class P, class F>
void tableMethod(std::uint64_t handle, CoreCallStatus* st, F&& body) noexcept {
  try {
    // The local shared_ptr keeps the object alive for the whole call, even if the core frees the
    // handle from another thread meanwhile.
    std::shared_ptr<P> object = callbackMap<P>().get(handle);
    body(*object);
  } catch (const std::exception& e) {
    // The status is written only on failure; after a success it keeps what the caller put there.
    // Should lowerString throw in a handler, noexcept ends the program.
    reportFailure(st, e.what());
  } catch (...) {
    reportFailure(st, "unknown failure in a callback method");
  }
}

// Called inside the tableMethod bodies, so an argument that cannot be lifted is reported as code 2
// like a failure of the method itself.
template <class T>
T arg(const ShellBuffer& b) {
  return readAll<T>(b.view());
}
// A text from the core, handed to the callee by reference from a buffer this thread keeps. A
// fresh string per call costs more than the copy itself where texts grow call by call (the live
// transcript gains a few bytes with every partial, so no freed block ever fits the next one);
// a callee that calls back into the core, and so in here, gets a string of its own, and a
// buffer grown past kKeptCapacity by one long text is given back afterwards.
class TextArg {
 public:
  explicit TextArg(const ShellBuffer& b) {
    const std::string_view s = b.view();
    // Checked before any buffer is claimed. Bad text stops the program here, even within
    // tableMethod, because fatalError aborts rather than throws.
    if (!isValidCoreUtf8(s)) fatalError("a string from the core is not valid UTF-8");
    // Example: on_partial runs with its text in shared_ and calls the core, which calls
    // on_live_transcript on the same thread. busy_ is already true, so the inner text goes to own_
    // and the reference held by on_partial stays intact.
    if (!busy_) {
      busy_ = true;
      holdsShared_ = true;
      shared_.assign(s);
    } else {
      own_.assign(s);
    }
  }
  ~TextArg() {
    // A nested instance must leave busy_ alone: clearing it would let the next nested call
    // overwrite the text the outer callee is still reading.
    if (!holdsShared_) return;
    // The limit is 262144 bytes: after a text of 300000 bytes the buffer is released, after one of
    // 1000 it is normally kept for the next call. Swapping with an empty string drops the storage,
    // which clear() would not do.
    if (shared_.capacity() > kKeptCapacity) std::string().swap(shared_);
    busy_ = false;
  }
  // A copy would also carry holdsShared_, and its destructor would release the shared buffer while
  // the first instance still uses it.
  TextArg(const TextArg&) = delete;
  TextArg& operator=(const TextArg&) = delete;

  // The reference is good only while this TextArg lives, that is, for the duration of the
  // callback; a callee that needs the text later must copy it.
  const std::string& text() const { return holdsShared_ ? shared_ : own_; }

 private:
  static constexpr std::size_t kKeptCapacity = 256 * 1024;
  static thread_local std::string shared_;
  static thread_local bool busy_;
  bool holdsShared_ = false;
  std::string own_;
};
thread_local std::string TextArg::shared_;
thread_local bool TextArg::busy_ = false;

// T chooses the namespace the buffer belongs to, and with it the matching free function; the value
// is lifted separately. Entries use this before tableMethod, so the buffer is wrapped even when
// the handle turns out to be stale.
#define VQAPP_ARG(var, buffer, T) ShellBuffer var(buffer, namespaceOf<T>())

// The unnamed pointer stands where other entries have their result slot; the method returns
// nothing, so it is left unwritten.
void sttStart(std::uint64_t h, CoreBuffer mode, std::uint8_t*, CoreCallStatus* st) {
  VQAPP_ARG(m, mode, RecordingMode);
  tableMethod<FfiSttCallback>(h, st, [&](FfiSttCallback& o) { o.start_streaming(arg<RecordingMode>(m)); });
}
void sttStop(std::uint64_t h, CoreBuffer* result, CoreCallStatus* st) {
  // If stop_streaming or the lowering throws, the assignment does not happen: *result stays
  // untouched and the status alone tells the outcome.
  tableMethod<FfiSttCallback>(h, st, [&](FfiSttCallback& o) { *result = lower(o.stop_streaming()); });
}

void injBegin(std::uint64_t h, CoreBuffer* result, CoreCallStatus* st) {
  tableMethod<FfiTextInjectorCallback>(h, st, [&](FfiTextInjectorCallback& o) {
    *result = lower(o.begin_segment());
  });
}
void injUpdate(std::uint64_t h, CoreBuffer segment, CoreBuffer text, CoreBuffer* result, CoreCallStatus* st) {
  VQAPP_ARG(s, segment, SegmentHandle);
  VQAPP_ARG(t, text, std::string);
  tableMethod<FfiTextInjectorCallback>(h, st, [&](FfiTextInjectorCallback& o) {
    // The segment is lifted first, so a malformed handle is reported before the text is looked at.
    // The TextArg temporary lasts to the end of the full statement and so outlives the call that
    // reads it.
    SegmentHandle handle = arg<SegmentHandle>(s);
    *result = lower(o.update_segment(handle, TextArg(t).text()));
  });
}
void injReplace(std::uint64_t h, CoreBuffer segment, CoreBuffer polished, CoreBuffer* result, CoreCallStatus* st) {
  VQAPP_ARG(s, segment, SegmentHandle);
  VQAPP_ARG(p, polished, std::string);
  tableMethod<FfiTextInjectorCallback>(h, st, [&](FfiTextInjectorCallback& o) {
    SegmentHandle handle = arg<SegmentHandle>(s);
    *result = lower(o.replace_segment(handle, TextArg(p).text()));
  });
}
void injCommit(std::uint64_t h, CoreBuffer fullText, CoreBuffer* result, CoreCallStatus* st) {
  VQAPP_ARG(t, fullText, std::string);
  tableMethod<FfiTextInjectorCallback>(h, st, [&](FfiTextInjectorCallback& o) {
    *result = lower(o.commit_all_via_clipboard(TextArg(t).text()));
  });
}

// send alone answers a failure as its declared error (code 1) instead of code 2.
void transportSend(std::uint64_t h, CoreBuffer request, CoreBuffer* result, CoreCallStatus* st) {
  VQAPP_ARG(r, request, HttpRequest);
  tableMethod<FfiLlmTransport>(h, st, [&](FfiLlmTransport& o) {
    HttpRequest req = arg<HttpRequest>(r);
    SendResult answer;
    // A transport may return a TransportError inside SendResult or throw it; both end in the same
    // branch below. Other exceptions pass on to tableMethod and become code 2.
    try {
      answer = o.send(req);
    } catch (const TransportError& e) {
      answer.value = e;
    }
    if (answer.ok()) {
      *result = lower(std::get<HttpResponse>(answer.value));
    } else {
      // Lowered before the status is touched, so code 1 is set only once its error buffer exists.
      CoreBuffer error = lower(std::get<TransportError>(answer.value));
      st->code = 1;
      st->errorBuf = error;
    }
  });
}

void uiState(std::uint64_t h, CoreBuffer state, std::uint8_t*, CoreCallStatus* st) {
  VQAPP_ARG(s, state, SessionState);
  tableMethod<FfiUiCallback>(h, st, [&](FfiUiCallback& o) { o.on_state_change(arg<SessionState>(s)); });
}
void uiNotify(std::uint64_t h, CoreBuffer msg, CoreBuffer level, std::uint8_t*, CoreCallStatus* st) {
  VQAPP_ARG(m, msg, std::string);
  VQAPP_ARG(l, level, NotificationLevel);
  tableMethod<FfiUiCallback>(h, st, [&](FfiUiCallback& o) {
    const TextArg text(m);
    o.show_notification(text.text(), arg<NotificationLevel>(l));
  });
}
void uiLive(std::uint64_t h, CoreBuffer transcript, std::uint8_t*, CoreCallStatus* st) {
  VQAPP_ARG(t, transcript, std::string);
  tableMethod<FfiUiCallback>(h, st, [&](FfiUiCallback& o) { o.on_live_transcript(TextArg(t).text()); });
}

void partialOnPartial(std::uint64_t h, CoreBuffer text, std::uint8_t*, CoreCallStatus* st) {
  VQAPP_ARG(t, text, std::string);
  tableMethod<SttPartialCallback>(h, st, [&](SttPartialCallback& o) { o.on_partial(TextArg(t).text()); });
}
void partialOnError(std::uint64_t h, CoreBuffer message, std::uint8_t*, CoreCallStatus* st) {
  VQAPP_ARG(t, message, std::string);
  tableMethod<SttPartialCallback>(h, st, [&](SttPartialCallback& o) { o.on_error(TextArg(t).text()); });
}
void partialOnSegment(std::uint64_t h, CoreBuffer text, std::uint8_t*, CoreCallStatus* st) {
  VQAPP_ARG(t, text, std::string);
  tableMethod<SttPartialCallback>(h, st, [&](SttPartialCallback& o) { o.on_segment_transcript(TextArg(t).text()); });
}

void vadOnSegment(std::uint64_t h, CoreBuffer samples, std::uint8_t*, CoreCallStatus* st) {
  VQAPP_ARG(s, samples, std::vector<float>);
  tableMethod<VadSegmentCallback>(h, st, [&](VadSegmentCallback& o) { o.on_segment(arg<std::vector<float>>(s)); });
}
void vadOnError(std::uint64_t h, CoreBuffer message, std::uint8_t*, CoreCallStatus* st) {
  VQAPP_ARG(t, message, std::string);
  tableMethod<VadSegmentCallback>(h, st, [&](VadSegmentCallback& o) { o.on_error(TextArg(t).text()); });
}

// The tables live as long as the process: the core keeps their addresses.
const VqVtableFfiLlmTransport kTransport{&tableFree<FfiLlmTransport>, &tableClone<FfiLlmTransport>,
                                         &transportSend};
const VqVtableFfiSttCallback kStt{&tableFree<FfiSttCallback>, &tableClone<FfiSttCallback>, &sttStart, &sttStop};
const VqVtableFfiTextInjectorCallback kInjector{&tableFree<FfiTextInjectorCallback>,
                                                &tableClone<FfiTextInjectorCallback>,
                                                &injBegin, &injUpdate, &injReplace, &injCommit};
const VqVtableFfiUiCallback kUi{&tableFree<FfiUiCallback>, &tableClone<FfiUiCallback>, &uiState, &uiNotify,
                                &uiLive};
// The initializers are positional: free, clone, then the methods in the order of the struct. The
// three methods here share one signature, so swapping two would compile and silently route errors
// as partials.
const VqVtableSttPartialCallback kPartial{&tableFree<SttPartialCallback>, &tableClone<SttPartialCallback>,
                                          &partialOnPartial, &partialOnError, &partialOnSegment};
const VqVtableVadSegmentCallback kVad{&tableFree<VadSegmentCallback>, &tableClone<VadSegmentCallback>,
                                      &vadOnSegment, &vadOnError};

}  // namespace

const VqVtableFfiLlmTransport& ffiLlmTransportTable() { return kTransport; }
const VqVtableFfiSttCallback& ffiSttCallbackTable() { return kStt; }
const VqVtableFfiTextInjectorCallback& ffiTextInjectorCallbackTable() { return kInjector; }
const VqVtableFfiUiCallback& ffiUiCallbackTable() { return kUi; }
const VqVtableSttPartialCallback& sttPartialCallbackTable() { return kPartial; }
const VqVtableVadSegmentCallback& vadSegmentCallbackTable() { return kVad; }

// Runs inside the call_once of ContractGuard::ensure. These calls therefore go straight to the
// core; going through ensureVocalquillFfiInitialized here would wait on itself.
void registerCallbackTables() {
  vocalquill_ffi_fn_init_callback_vtable_ffillmtransport(&kTransport);
  vocalquill_ffi_fn_init_callback_vtable_ffisttcallback(&kStt);
  vocalquill_ffi_fn_init_callback_vtable_ffitextinjectorcallback(&kInjector);
  vocalquill_ffi_fn_init_callback_vtable_ffiuicallback(&kUi);
  vocalquill_ffi_fn_init_callback_vtable_sttpartialcallback(&kPartial);
  vocalquill_ffi_fn_init_callback_vtable_vadsegmentcallback(&kVad);
}

}  // namespace vqapp
