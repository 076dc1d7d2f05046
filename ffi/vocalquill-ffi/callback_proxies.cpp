/*
 * Turns typed callbacks into C calls through the tables the shell registered. A call fetches its
 * function, lowers the arguments, passes them with the handle, an out slot and a zeroed status,
 * and looks at the status before it lifts a result. Methods with arguments fetch the function
 * before lowering, so that an unset table throws Panic while there is no buffer to leak. Argument
 * buffers go over to the callee with the call; result and error buffers are owned and freed here.
 */
#include "ffi/vocalquill-ffi/callback_proxies.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "ffi/vocalquill-ffi/buffer.hpp"
#include "ffi/vocalquill-ffi/codec.hpp"

namespace vq::ffi {

namespace {

constexpr const char* kNotSet = "Foreign pointer not set.  This is likely a binding bug.";

[[noreturn]] void callback_failure(std::string_view reason) {
  // The reason is copied into the Panic's text, so it may be a view into a buffer that is freed
  // while the exception unwinds.
  throw Panic("Callback interface failure: " + unexpected_callback_error(reason));
}

// Code 0 leaves nothing to do; every other code is a failed callback. The error buffer is
// freed once its text is taken.
void check_status(CoreCallStatus& st) {
  if (st.code == 0) return;
  // Takes ownership before the code is examined, so the buffer is freed for code 1 as well,
  // although its content is not read there.
  OwnedBuffer error(st.errorBuf);
  // The methods that come through here declare no error, so code 1 breaks their contract instead
  // of carrying a value to lift.
  if (st.code == 1) throw Panic("Callback interface method returned unexpected error");
  callback_failure(error.view());
}

template <class R>
R read_result(CoreBuffer out) {
  OwnedBuffer owned(out);
  try {
    // Bytes left over after the value count as a failure too, since read_all insists on using them
    // all. The owner frees the buffer on both paths.
    return read_all<R>(owned.view());
  } catch (const LiftError& e) {
    callback_failure(e.what());
  }
}

template <class Fn, class... A>
void call_void(std::uint64_t handle, Fn fn, A... args) {
  // Void methods still take an out pointer; whatever the callee writes there is ignored.
  std::uint8_t out = 0;
  CoreCallStatus st{};
  fn(handle, args..., &out, &st);
  check_status(st);
}

template <class R, class Fn, class... A>
R call_result(std::uint64_t handle, Fn fn, A... args) {
  CoreBuffer out{};
  CoreCallStatus st{};
  fn(handle, args..., &out, &st);
  // Must come before read_result: out is taken over only after code 0, and on a failure it is
  // neither read nor freed.
  check_status(st);
  return read_result<R>(out);
}

}  // namespace

std::string unexpected_callback_error(std::string_view reason) {
  std::string out = "UnexpectedCallbackError(reason: \"";
  for (char c : reason) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters below. As unsigned values they are copied as they are, which keeps multi-byte
    // UTF-8 whole.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", u);
        } else {
          out += c;
        }
    }
  }
  out += "\")";
  return out;
}

template <class Vtable>
CallbackProxy<Vtable>::~CallbackProxy() {
  // Reads the slot directly because vtable() throws when the table is unset, and an exception
  // leaving a destructor would end the process.
  if (const Vtable* vt = vtable_slot<Vtable>().load()) {
    vt->free(handle_);
  } else {
    // A destructor cannot report a panic; the handle stays with the shell.
    std::fprintf(stderr, "[FFI] %s\n", kNotSet);
  }
}

template <class Vtable>
const Vtable& CallbackProxy<Vtable>::vtable() const {
  const Vtable* vt = vtable_slot<Vtable>().load();
  if (vt == nullptr) throw Panic(kNotSet);
  return *vt;
}

void FfiSttCallbackProxy::start_streaming(RecordingMode mode) {
  auto fn = vtable().start_streaming;
  call_void(handle_, fn, lower(mode));
}
FinalTranscript FfiSttCallbackProxy::stop_streaming() {
  return call_result<FinalTranscript>(handle_, vtable().stop_streaming);
}

SegmentHandle FfiTextInjectorCallbackProxy::begin_segment() {
  return call_result<SegmentHandle>(handle_, vtable().begin_segment);
}
InjectionResult FfiTextInjectorCallbackProxy::update_segment(SegmentHandle handle,
                                                             const std::string& text) {
  auto fn = vtable().update_segment;
  CoreBuffer h = lower(handle);
  CoreBuffer t;
  // A CoreBuffer does not free itself, so if lowering the text throws, for instance on bad_alloc,
  // the handle's buffer has to be released by hand. Once both exist, they belong to the call and
  // must not be freed here.
  try {
    t = lower_string(text);
  } catch (...) {
    free_buffer(h);
    throw;
  }
  return call_result<InjectionResult>(handle_, fn, h, t);
}
InjectionResult FfiTextInjectorCallbackProxy::replace_segment(SegmentHandle handle,
                                                              const std::string& polished) {
  auto fn = vtable().replace_segment;
  CoreBuffer h = lower(handle);
  CoreBuffer t;
  try {
    t = lower_string(polished);
  } catch (...) {
    free_buffer(h);
    throw;
  }
  return call_result<InjectionResult>(handle_, fn, h, t);
}
InjectionResult FfiTextInjectorCallbackProxy::commit_all_via_clipboard(
    const std::string& full_text) {
  auto fn = vtable().commit_all_via_clipboard;
  return call_result<InjectionResult>(handle_, fn, buffer_from_valid_text(full_text));
}

// send alone has a declared error; its failures are reported as the bare
// UnexpectedCallbackError text, never as a TransportError.
Result<HttpResponse, TransportError> FfiLlmTransportProxy::send(const HttpRequest& request) {
  auto fn = vtable().send;
  CoreBuffer out{};
  CoreCallStatus st{};
  // The request is lowered as a single record, so there is no second buffer to clean up if this
  // throws.
  fn(handle_, lower(request), &out, &st);
  if (st.code == 0) {
    OwnedBuffer owned(out);
    try {
      return read_all<HttpResponse>(owned.view());
    } catch (const LiftError& e) {
      throw Panic(unexpected_callback_error(e.what()));
    }
  }
  OwnedBuffer error(st.errorBuf);
  if (st.code == 1) {
    try {
      // For code 1 the error buffer holds a serialised TransportError, its i32 index followed by
      // the variant's fields. For the remaining codes it is read as plain text.
      return Err{read_all<TransportError>(error.view())};
    } catch (const LiftError& e) {
      throw Panic(unexpected_callback_error(std::string("Error lifting from core buffer: ") + e.what()));
    }
  }
  throw Panic(unexpected_callback_error(error.view()));
}

void FfiUiCallbackProxy::on_state_change(SessionState state) {
  auto fn = vtable().on_state_change;
  call_void(handle_, fn, lower(state));
}
void FfiUiCallbackProxy::show_notification(const std::string& msg, NotificationLevel level) {
  auto fn = vtable().show_notification;
  CoreBuffer m = lower_string(msg);
  CoreBuffer l;
  // The same clean-up as in update_segment, with the text lowered first: a failure on the level
  // must release the message.
  try {
    l = lower(level);
  } catch (...) {
    free_buffer(m);
    throw;
  }
  call_void(handle_, fn, m, l);
}
void FfiUiCallbackProxy::on_live_transcript(const std::string& transcript) {
  auto fn = vtable().on_live_transcript;
  call_void(handle_, fn, buffer_from_valid_text(transcript));
}

void SttPartialCallbackProxy::on_partial(const std::string& text) {
  auto fn = vtable().on_partial;
  call_void(handle_, fn, lower_string(text));
}
void SttPartialCallbackProxy::on_error(const std::string& message) {
  auto fn = vtable().on_error;
  call_void(handle_, fn, lower_string(message));
}
void SttPartialCallbackProxy::on_segment_transcript(const std::string& text) {
  auto fn = vtable().on_segment_transcript;
  call_void(handle_, fn, lower_string(text));
}

void VadSegmentCallbackProxy::on_segment(const std::vector<float>& samples) {
  auto fn = vtable().on_segment;
  // The samples travel as an i32 count followed by four bytes each, so 512 samples make a buffer
  // of 4 + 2048 = 2052 bytes.
  call_void(handle_, fn, lower(samples));
}
void VadSegmentCallbackProxy::on_error(const std::string& message) {
  auto fn = vtable().on_error;
  call_void(handle_, fn, lower_string(message));
}

// The destructor and vtable() are defined in this source file, so they are instantiated here for
// use elsewhere. A proxy for a new interface needs its own line, or code that destroys it from
// another source file may not link.
template class CallbackProxy<VqVtableFfiSttCallback>;
template class CallbackProxy<VqVtableFfiTextInjectorCallback>;
template class CallbackProxy<VqVtableFfiLlmTransport>;
template class CallbackProxy<VqVtableFfiUiCallback>;
template class CallbackProxy<VqVtableSttPartialCallback>;
template class CallbackProxy<VqVtableVadSegmentCallback>;

}  // namespace vq::ffi

// Registration: the shell's tables, stored once at start-up.
#define VQ_CALLBACK_BEGIN(iface, Name)                                                      \
  extern "C" void vocalquill_ffi_fn_init_callback_vtable_##iface(const VqVtable##Name* vt) { \
    ::vq::ffi::vtable_slot<VqVtable##Name>().store(vt);                                     \
  }
#include "ffi/vocalquill-ffi/interface.def"
