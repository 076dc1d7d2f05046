/* The C face of libvocalquill_ffi.so: every entry point the shell may call, and the callback
 * tables the shell registers. Plain C so that any language can bind it; the per-item
 * declarations come from interface.def. */
#ifndef VOCALQUILL_FFI_H
#define VOCALQUILL_FFI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VQ_API __attribute__((visibility("default")))

/* Bytes owned by the core. Only the core allocates, grows and frees them. */
typedef struct CoreBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t* data;
} CoreBuffer;

/* Bytes the shell lends for one from_bytes call; the core copies them. */
typedef struct BorrowedBytes {
  int32_t len;
  const uint8_t* data;
} BorrowedBytes;

/* 0 success, 1 declared error (errorBuf = the error value), 2 unexpected failure
 * (errorBuf = message text), 3 cancelled. */
typedef struct CoreCallStatus {
  int8_t code;
  CoreBuffer errorBuf;
} CoreCallStatus;

/* The shell's continuation of an asynchronous call: code 0 ready, anything else poll again. */
typedef void (*VqFutureContinuation)(uint64_t data, int8_t code);

/* Callback tables: free, clone, then one slot per method in declaration order. */
#define VQ_CALLBACK_BEGIN(iface, Name)   \
  typedef struct VqVtable##Name {        \
    void (*free)(uint64_t handle);       \
    uint64_t (*clone)(uint64_t handle);
#define VQ_CALLBACK_METHOD(iface, name, params, sig) void(*name) params;
#define VQ_CALLBACK_END(iface, Name) \
  }                                  \
  VqVtable##Name;
#include "ffi/vocalquill-ffi/interface.def"

/* Module functions, methods, constructors and their checksums. */
#define VQ_FUNC(name, result, params, sig)        \
  VQ_API result vocalquill_ffi_fn_func_##name params; \
  VQ_API uint16_t vocalquill_ffi_checksum_func_##name(void);
#define VQ_METHOD(object, name, result, params, sig)             \
  VQ_API result vocalquill_ffi_fn_method_##object##_##name params; \
  VQ_API uint16_t vocalquill_ffi_checksum_method_##object##_##name(void);
#define VQ_CONSTRUCTOR(object, result, params, sig)              \
  VQ_API result vocalquill_ffi_fn_constructor_##object##_new params; \
  VQ_API uint16_t vocalquill_ffi_checksum_constructor_##object##_new(void);
#define VQ_CALLBACK_BEGIN(iface, Name) \
  VQ_API void vocalquill_ffi_fn_init_callback_vtable_##iface(const VqVtable##Name* vtable);
#define VQ_CALLBACK_METHOD(iface, name, params, sig) \
  VQ_API uint16_t vocalquill_ffi_checksum_method_##iface##_##name(void);
#include "ffi/vocalquill-ffi/interface.def"

/* Object lifetime: clone adds a reference and returns the same handle; free drops one. */
#define VQ_OBJECTS(X) X(ffisession) X(sherpaonnxsession) X(vadsession)
#define VQ_DECLARE_OBJECT(object)                                                      \
  VQ_API uint64_t vocalquill_ffi_fn_clone_##object(uint64_t handle, CoreCallStatus* status); \
  VQ_API void vocalquill_ffi_fn_free_##object(uint64_t handle, CoreCallStatus* status);
VQ_OBJECTS(VQ_DECLARE_OBJECT)
#undef VQ_DECLARE_OBJECT

/* Buffers and contract version, once per namespace; both buffer sets share one allocator. */
#define VQ_NAMESPACES(X) X(vocalquill_ffi) X(vocalquill_traits)
#define VQ_DECLARE_NAMESPACE(ns)                                                              \
  VQ_API uint32_t ffi_##ns##_contract_version(void);                                         \
  VQ_API CoreBuffer ffi_##ns##_buffer_alloc(uint64_t size, CoreCallStatus* status);          \
  VQ_API CoreBuffer ffi_##ns##_buffer_from_bytes(BorrowedBytes bytes, CoreCallStatus* status); \
  VQ_API void ffi_##ns##_buffer_free(CoreBuffer buffer, CoreCallStatus* status);            \
  VQ_API CoreBuffer ffi_##ns##_buffer_reserve(CoreBuffer buffer, uint64_t additional,        \
                                              CoreCallStatus* status);
VQ_NAMESPACES(VQ_DECLARE_NAMESPACE)
#undef VQ_DECLARE_NAMESPACE

/* Futures: poll, complete, cancel and free for every flat result type, in both namespaces. */
#define VQ_FUTURE_TYPES(X)                                                                    \
  X(u8, uint8_t) X(i8, int8_t) X(u16, uint16_t) X(i16, int16_t) X(u32, uint32_t) X(i32, int32_t) \
  X(u64, uint64_t) X(i64, int64_t) X(f32, float) X(f64, double) X(buffer, CoreBuffer)
#define VQ_DECLARE_FUTURE_SET(ns, suffix, type)                                                 \
  VQ_API void ffi_##ns##_future_poll_##suffix(uint64_t future, VqFutureContinuation callback,    \
                                              uint64_t data);                                  \
  VQ_API type ffi_##ns##_future_complete_##suffix(uint64_t future, CoreCallStatus* status);      \
  VQ_API void ffi_##ns##_future_cancel_##suffix(uint64_t future);                                \
  VQ_API void ffi_##ns##_future_free_##suffix(uint64_t future);
#define VQ_DECLARE_FUTURE_FFI(suffix, type) VQ_DECLARE_FUTURE_SET(vocalquill_ffi, suffix, type)
#define VQ_DECLARE_FUTURE_TRAITS(suffix, type) \
  VQ_DECLARE_FUTURE_SET(vocalquill_traits, suffix, type)
VQ_FUTURE_TYPES(VQ_DECLARE_FUTURE_FFI)
VQ_FUTURE_TYPES(VQ_DECLARE_FUTURE_TRAITS)
#undef VQ_DECLARE_FUTURE_FFI
#undef VQ_DECLARE_FUTURE_TRAITS
#define VQ_DECLARE_FUTURE_VOID(ns)                                                           \
  VQ_API void ffi_##ns##_future_poll_void(uint64_t future, VqFutureContinuation callback,    \
                                          uint64_t data);                                   \
  VQ_API void ffi_##ns##_future_complete_void(uint64_t future, CoreCallStatus* status);      \
  VQ_API void ffi_##ns##_future_cancel_void(uint64_t future);                                \
  VQ_API void ffi_##ns##_future_free_void(uint64_t future);
VQ_NAMESPACES(VQ_DECLARE_FUTURE_VOID)
#undef VQ_DECLARE_FUTURE_VOID

#ifdef __cplusplus
}
#endif

#endif /* VOCALQUILL_FFI_H */
