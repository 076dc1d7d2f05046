#pragma once

// The frame every exported entry point runs in: arguments lifted in declaration order, the body
// guarded so that no exception crosses the C boundary, failures reported through the status,
// and object handles that count their references.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "ffi/vocalquill-ffi/buffer.hpp"
#include "ffi/vocalquill-ffi/codec.hpp"

namespace vq::ffi {

// An argument that could not be lifted: ends the call with code 2 before the body runs.
struct ArgError {
  const char* name;
  std::string reason;
};

inline std::string arg_error_text(const ArgError& e) {
  return fmt::format("Failed to convert arg '{}':\n{}", e.name, e.reason);
}

// Writes a failure into the caller's status. Never throws: a message that cannot be allocated
// leaves the buffer empty, which the shell reads as "core panic".
inline void fail_status(CoreCallStatus* st, std::int8_t code, std::string_view message) noexcept {
  if (st == nullptr) return;
  st->code = code;
  try {
    st->errorBuf = buffer_from_text(message);
  } catch (...) {
    st->errorBuf = CoreBuffer{0, 0, nullptr};
  }
}
inline void fail_status(CoreCallStatus* st, std::int8_t code, CoreBuffer error) noexcept {
  if (st == nullptr) {
    free_buffer(error);
    return;
  }
  st->code = code;
  st->errorBuf = error;
}

// Runs `f` and maps every way it can fail to the status; the zero value is returned then.
template <class R, class F>
R guarded(CoreCallStatus* st, F&& f) noexcept {
  try {
    return f();
  } catch (const ArgError& e) {
    std::string text;
    try {
      text = arg_error_text(e);
    } catch (...) {
    }
    fail_status(st, 2, text);
  } catch (const std::exception& e) {
    fail_status(st, 2, e.what());
  } catch (...) {
    fail_status(st, 2, "Unknown panic!");
  }
  if constexpr (!std::is_void_v<R>) return R{};
}

template <class T>
T lift_arg(const char* name, const OwnedBuffer& b) {
  std::string_view bytes = b.view();
  try {
    return read_all<T>(bytes);
  } catch (const LiftError& e) {
    throw ArgError{name, e.what()};
  }
}
inline std::string lift_string(const OwnedBuffer& b) { return std::string(b.view()); }
inline bool lift_bool(const char* name, std::int8_t v) {
  if (v != 0 && v != 1) throw ArgError{name, "unexpected byte for Boolean"};
  return v == 1;
}

// A core object as the shell holds it: the handle is the address of a box that counts the
// shell's references; the object itself is shared with whatever else of the core holds it.
template <class T>
struct ObjectBox {
  std::atomic<std::uint64_t> refs{1};
  std::shared_ptr<T> object;
};

template <class T>
std::uint64_t new_handle(std::shared_ptr<T> object) {
  auto* box = new ObjectBox<T>;
  box->object = std::move(object);
  return reinterpret_cast<std::uint64_t>(box);
}
template <class T>
ObjectBox<T>& box_of(std::uint64_t handle) {
  return *reinterpret_cast<ObjectBox<T>*>(handle);
}
template <class T>
std::uint64_t clone_handle(std::uint64_t handle) {
  if (box_of<T>(handle).refs.fetch_add(1) == UINT64_MAX) {
    std::fputs("[FFI] object reference count overflow\n", stderr);
    std::abort();
  }
  return handle;
}
template <class T>
void release_handle(std::uint64_t handle) noexcept {
  auto* box = &box_of<T>(handle);
  if (box->refs.fetch_sub(1) == 1) delete box;
}

// A method call: the object from the consumed handle, the body guarded, the handle's
// reference released at the end whatever the outcome.
template <class T, class R, class F>
R method_call(std::uint64_t self, CoreCallStatus* st, F&& f) noexcept {
  struct Release {
    std::uint64_t h;
    ~Release() { release_handle<T>(h); }
  } release{self};
  std::shared_ptr<T> object = box_of<T>(self).object;
  return guarded<R>(st, [&] { return f(*object); });
}

}  // namespace vq::ffi

// The clone and free entry points of one object type.
#define VQ_EXPORT_OBJECT_LIFETIME(object, Type)                                               \
  extern "C" uint64_t vocalquill_ffi_fn_clone_##object(uint64_t handle, CoreCallStatus* st) { \
    return ::vq::ffi::guarded<uint64_t>(st, [&] { return ::vq::ffi::clone_handle<Type>(handle); }); \
  }                                                                                           \
  extern "C" void vocalquill_ffi_fn_free_##object(uint64_t handle, CoreCallStatus* st) {      \
    ::vq::ffi::guarded<void>(st, [&] { ::vq::ffi::release_handle<Type>(handle); });          \
  }
