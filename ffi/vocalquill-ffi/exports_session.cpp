// Entry points of the module functions and of FfiSession.

#include "ffi/vocalquill-ffi/callback_proxies.hpp"
#include "ffi/vocalquill-ffi/export.hpp"
#include "ffi/vocalquill-ffi/lib.hpp"
#include "ffi/vocalquill-ffi/vocalquill_ffi.h"

using namespace vq;
using namespace vq::ffi;

// The buffers are taken over outside the guarded body, so they outlive it and the views read from
// them stay valid until the result is lowered.
extern "C" CoreBuffer vocalquill_ffi_fn_func_build_polish_request(
    CoreBuffer raw_text, CoreBuffer api_key, CoreBuffer custom_terms, CoreBuffer provider,
    CoreBuffer model, CoreCallStatus* st) {
  // The letters follow the declaration order of the buffers, which is how the lifts below pick
  // them.
  OwnedBuffer a(raw_text), b(api_key), c(custom_terms), d(provider), e(model);
  return guarded<CoreBuffer>(st, [&] {
    std::string raw = lift_string(a), key = lift_string(b);
    // Of the five arguments only this one is decoded; lift_string takes the bytes as they stand.
    // Malformed terms end the call with code 2 and a text starting "Failed to convert arg
    // 'custom_terms':", before the core function is reached.
    auto terms = lift_arg<std::vector<std::string>>("custom_terms", c);
    // The two temporaries for provider and model live until the whole expression ends, so the
    // request is lowered while they still exist.
    return lower(build_polish_request(raw, key, terms, lift_string(d), lift_string(e)));
  });
}

// Instructions take second place here, so the letters after a shift by one against the entry
// above: custom_terms is d instead of c, provider e and model f.
extern "C" CoreBuffer vocalquill_ffi_fn_func_build_select_polish_request(
    CoreBuffer raw_text, CoreBuffer instructions, CoreBuffer api_key, CoreBuffer custom_terms,
    CoreBuffer provider, CoreBuffer model, CoreCallStatus* st) {
  OwnedBuffer a(raw_text), b(instructions), c(api_key), d(custom_terms), e(provider), f(model);
  return guarded<CoreBuffer>(st, [&] {
    std::string raw = lift_string(a), ins = lift_string(b), key = lift_string(c);
    auto terms = lift_arg<std::vector<std::string>>("custom_terms", d);
    return lower(build_select_polish_request(raw, ins, key, terms, lift_string(e), lift_string(f)));
  });
}

// With nothing to lift, a failure can come only from the core call or from lowering its result. It
// then shows as code 2 with a zeroed buffer.
extern "C" CoreBuffer vocalquill_ffi_fn_func_get_default_config(CoreCallStatus* st) {
  return guarded<CoreBuffer>(st, [&] { return lower_string(get_default_config()); });
}

extern "C" CoreBuffer vocalquill_ffi_fn_func_get_version(CoreCallStatus* st) {
  return guarded<CoreBuffer>(st, [&] { return lower_string(get_version()); });
}

// The path is passed on byte for byte, so a bad path cannot show up as an argument error; what
// happens to it is up to load_dictionary_terms.
extern "C" CoreBuffer vocalquill_ffi_fn_func_load_dictionary_terms(CoreBuffer dict_path,
                                                                   CoreCallStatus* st) {
  OwnedBuffer a(dict_path);
  return guarded<CoreBuffer>(st, [&] { return lower(load_dictionary_terms(lift_string(a))); });
}

extern "C" CoreBuffer vocalquill_ffi_fn_func_parse_polish_response(CoreBuffer response,
                                                                   CoreBuffer provider,
                                                                   CoreCallStatus* st) {
  OwnedBuffer a(response), b(provider);
  return guarded<CoreBuffer>(st, [&] {
    // The response must be fully lifted before free_now, which gives up the bytes that the lift
    // reads. The provider sits in its own buffer and can still be lifted afterwards.
    auto r = lift_arg<HttpResponse>("response", a);
    a.free_now();  // an answer of megabytes is read from its one lifted copy
    return lower(parse_polish_response(r, lift_string(b)));
  });
}

extern "C" CoreBuffer vocalquill_ffi_fn_func_scan_markdown_folder(CoreBuffer folder_path,
                                                                  CoreBuffer output_path,
                                                                  CoreCallStatus* st) {
  OwnedBuffer a(folder_path), b(output_path);
  // Failures leave here by two routes: an error returned by the scan gives code 1 with a lowered
  // error value, while an exception gives code 2 with a text message.
  return guarded<CoreBuffer>(st, [&]() -> CoreBuffer {
    std::string folder = lift_string(a);
    auto r = scan_markdown_folder(folder, lift_string(b));
    if (!r.ok()) {
      // The error is lowered before the status is touched, so if lowering throws, guarded reports
      // code 2 instead. Once lowered, fail_status owns the buffer: it stores it in the status, or
      // frees it when there is none.
      fail_status(st, 1, lower(r.error()));
      // A normal return keeps guarded from overwriting code 1. The zeroed buffer is only a filler
      // that the caller must not decode.
      return CoreBuffer{};
    }
    return lower(r.value());
  });
}

extern "C" int8_t vocalquill_ffi_fn_func_validate_config(CoreBuffer json, CoreCallStatus* st) {
  OwnedBuffer a(json);
  // The text is checked in place, without a copy. A returned 0 is ambiguous by itself: with a
  // clean status the config is invalid, with code 2 the check itself failed.
  return guarded<int8_t>(st,
                         [&] { return static_cast<int8_t>(validate_config(a.view()) ? 1 : 0); });
}

extern "C" int8_t vocalquill_ffi_fn_func_verify_api_key(CoreBuffer api_key, uint64_t transport,
                                                        CoreBuffer provider, CoreBuffer model,
                                                        CoreCallStatus* st) {
  // The letter b is skipped where transport stands, as that argument is a callback handle and not
  // a buffer.
  OwnedBuffer a(api_key), c(provider), d(model);
  // The handle gets its owner before any lifting, so if a later step throws, the proxy is still
  // destroyed on the way out and the shell's handle is freed.
  auto proxy = lift_callback<FfiLlmTransportProxy>(transport);
  return guarded<int8_t>(st, [&] {
    std::string key = lift_string(a);
    // The answer is flattened to 1 or 0. An exception also returns 0, so the status has to be read
    // first.
    return static_cast<int8_t>(
        verify_api_key(key, std::move(proxy), lift_string(c), lift_string(d)) ? 1 : 0);
  });
}

// The callback proxies are made before any buffer is read; when a later argument fails they are
// dropped in reverse order (ui, transport, injector, stt), each freeing its shell handle.
extern "C" uint64_t vocalquill_ffi_fn_constructor_ffisession_new(
    uint64_t stt, uint64_t injector, uint64_t transport, uint64_t ui, CoreBuffer api_key,
    int8_t polish_enabled, CoreBuffer custom_terms, CoreBuffer provider, CoreBuffer model,
    CoreCallStatus* st) {
  // These four outlive the guarded body, so a failed lift of one still leaves the others with an
  // owner.
  OwnedBuffer k(api_key), t(custom_terms), p(provider), m(model);
  return guarded<uint64_t>(st, [&] {
    auto s = lift_callback<FfiSttCallbackProxy>(stt);
    auto i = lift_callback<FfiTextInjectorCallbackProxy>(injector);
    auto tr = lift_callback<FfiLlmTransportProxy>(transport);
    auto u = lift_callback<FfiUiCallbackProxy>(ui);
    // The key is decoded as an optional, which keeps an absent key apart from an empty one.
    // Provider and model are plain bytes and have no such distinction.
    auto key = lift_arg<std::optional<std::string>>("api_key", k);
    // Only 0 and 1 are accepted. A value of 2, for example, ends the call with code 2 and names
    // polish_enabled, and the session is not built.
    bool polish = lift_bool("polish_enabled", polish_enabled);
    auto terms = lift_arg<std::vector<std::string>>("custom_terms", t);
    // The new box starts with one reference, which belongs to the shell. On any exception the
    // returned handle is 0 and there is nothing to release.
    return new_handle(std::make_shared<FfiSession>(
        std::move(s), std::move(i), std::move(tr), std::move(u), std::move(key), polish,
        std::move(terms), lift_string(p), lift_string(m)));
  });
}

// Method calls consume a reference, so the shell clones before each call if it wants to keep its
// handle. From 1, clone gives 2 and the call brings it back to 1; without the clone the call
// reaches 0, the box is deleted and the handle must not be used again.
VQ_EXPORT_OBJECT_LIFETIME(ffisession, FfiSession)

extern "C" void vocalquill_ffi_fn_method_ffisession_cancel_session(uint64_t self,
                                                                   CoreCallStatus* st) {
  // method_call copies the shared pointer first and releases the handle after the body, so even a
  // call made with the last reference works on a live session.
  method_call<FfiSession, void>(self, st, [&](FfiSession& s) { s.cancel_session(); });
}

extern "C" void vocalquill_ffi_fn_method_ffisession_deliver_polish_result(uint64_t self,
                                                                          CoreBuffer handle,
                                                                          CoreBuffer polished,
                                                                          CoreCallStatus* st) {
  // Here handle is an encoded SegmentHandle, unlike self, which is the address of an object box.
  OwnedBuffer h(handle), p(polished);
  method_call<FfiSession, void>(self, st, [&](FfiSession& s) {
    // The segment is lifted in its own statement, so if both arguments are malformed the error
    // names handle. The session is not called unless both lift.
    auto segment = lift_arg<SegmentHandle>("handle", h);
    s.deliver_polish_result(segment, lift_arg<std::optional<std::string>>("polished", p));
  });
}

extern "C" void vocalquill_ffi_fn_method_ffisession_on_partial_transcript(uint64_t self,
                                                                          CoreBuffer partial,
                                                                          CoreCallStatus* st) {
  // This buffer must outlive method_call, because the session is handed a view into it; the
  // session may not hold on to that view after returning.
  OwnedBuffer a(partial);
  // The partial is read in place: the session keeps only the part it has not cut off yet.
  method_call<FfiSession, void>(self, st,
                                [&](FfiSession& s) { s.on_partial_transcript(a.view()); });
}

extern "C" void vocalquill_ffi_fn_method_ffisession_on_segment_transcript(uint64_t self,
                                                                          CoreBuffer text,
                                                                          CoreCallStatus* st) {
  OwnedBuffer a(text);
  // Unlike the partial, the finished text goes in as a string of its own, independent of the
  // buffer.
  method_call<FfiSession, void>(self, st,
                                [&](FfiSession& s) { s.on_segment_transcript(lift_string(a)); });
}

extern "C" void vocalquill_ffi_fn_method_ffisession_on_trigger_event(uint64_t self,
                                                                     CoreBuffer event,
                                                                     CoreCallStatus* st) {
  OwnedBuffer a(event);
  // The event is lifted inside the guarded body, so a malformed one is reported with code 2 and
  // leaves the session untouched. The reference behind self is consumed all the same.
  method_call<FfiSession, void>(
      self, st, [&](FfiSession& s) { s.on_trigger_event(lift_arg<TriggerEvent>("event", a)); });
}

extern "C" CoreBuffer vocalquill_ffi_fn_method_ffisession_state(uint64_t self, CoreCallStatus* st) {
  // Lowering happens inside the guard, so running out of memory there also becomes a status code
  // and not an exception across the boundary.
  return method_call<FfiSession, CoreBuffer>(self, st,
                                             [&](FfiSession& s) { return lower(s.state()); });
}

extern "C" CoreBuffer vocalquill_ffi_fn_method_ffisession_take_pending_polishes(
    uint64_t self, CoreCallStatus* st) {
  // A zeroed buffer with code 2 means failure; it is not the encoding of an empty list.
  return method_call<FfiSession, CoreBuffer>(
      self, st, [&](FfiSession& s) { return lower(s.take_pending_polishes()); });
}
