// Entry points of the protocol itself: contract versions, checksums and buffers of both
// namespaces (one allocator behind both sets).

#include "ffi/vocalquill-ffi/buffer.hpp"
#include "ffi/vocalquill-ffi/checksum.hpp"
#include "ffi/vocalquill-ffi/export.hpp"
#include "ffi/vocalquill-ffi/vocalquill_ffi.h"

using vq::ffi::guarded;

// Each row of interface.def becomes one function that returns the checksum of its signature text.
// Only sig enters the value; name shapes the symbol, while result and params just keep the row's
// argument list matching.
#define VQ_FUNC(name, result, params, sig) \
  extern "C" uint16_t vocalquill_ffi_checksum_func_##name(void) { return vq::ffi::checksum_of(sig); }
// Object and method are joined into the symbol, so the row for ffisession and state would yield
// vocalquill_ffi_checksum_method_ffisession_state.
#define VQ_METHOD(object, name, result, params, sig)                      \
  extern "C" uint16_t vocalquill_ffi_checksum_method_##object##_##name(void) { \
    return vq::ffi::checksum_of(sig);                                      \
  }
// The fixed suffix _new leaves room for one constructor per object; a second row for the same
// object would define the same symbol twice.
#define VQ_CONSTRUCTOR(object, result, params, sig)                     \
  extern "C" uint16_t vocalquill_ffi_checksum_constructor_##object##_new(void) { \
    return vq::ffi::checksum_of(sig);                                    \
  }
// Callback interfaces share the checksum_method_ prefix with objects, so an interface and an
// object must not agree in both their own name and a method name.
#define VQ_CALLBACK_METHOD(iface, name, params, sig)                     \
  extern "C" uint16_t vocalquill_ffi_checksum_method_##iface##_##name(void) { \
    return vq::ffi::checksum_of(sig);                                     \
  }
#include "ffi/vocalquill-ffi/interface.def"

// Success leaves the status untouched, because guarded writes it only on failure; the caller has
// to pass it in already cleared. In the free entry check_buffer comes first, so that an exception
// from it ends the call with code 2 before any memory is released.
#define VQ_DEFINE_NAMESPACE(ns)                                                                 \
  extern "C" uint32_t ffi_##ns##_contract_version(void) { return vq::ffi::kContractVersion; }   \
  extern "C" CoreBuffer ffi_##ns##_buffer_alloc(uint64_t size, CoreCallStatus* st) {            \
    return guarded<CoreBuffer>(st, [&] { return vq::ffi::alloc_buffer(size); });               \
  }                                                                                             \
  extern "C" CoreBuffer ffi_##ns##_buffer_from_bytes(BorrowedBytes bytes, CoreCallStatus* st) { \
    return guarded<CoreBuffer>(st, [&] { return vq::ffi::buffer_from_bytes(bytes); });         \
  }                                                                                             \
  extern "C" void ffi_##ns##_buffer_free(CoreBuffer buffer, CoreCallStatus* st) {               \
    guarded<void>(st, [&] {                                                                     \
      vq::ffi::check_buffer(buffer);                                                            \
      vq::ffi::free_buffer(buffer);                                                             \
    });                                                                                         \
  }                                                                                             \
  extern "C" CoreBuffer ffi_##ns##_buffer_reserve(CoreBuffer buffer, uint64_t additional,       \
                                                  CoreCallStatus* st) {                         \
    return guarded<CoreBuffer>(st, [&] { return vq::ffi::reserve_buffer(buffer, additional); }); \
  }
// No semicolon follows, since each expansion is already a run of complete function definitions.
VQ_NAMESPACES(VQ_DEFINE_NAMESPACE)
