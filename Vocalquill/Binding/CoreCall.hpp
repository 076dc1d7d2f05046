#pragma once

// How the shell calls the core: buffers made and freed only by the core, the status of every
// call turned into a value, a thrown error or a stop of the program, and the start-up guards.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Vocalquill/Binding/BindingInternalError.hpp"
#include "Vocalquill/Binding/Wire.hpp"
#include "ffi/vocalquill-ffi/vocalquill_ffi.h"

namespace vqapp {

// Outcome of the start-up check of one interface file, computed once per process.
enum class InitializationResult : std::uint8_t { ok = 0, contractVersionMismatch = 1, apiChecksumMismatch = 2 };

// The guards every call of the interface file (resp. the shared-types file) runs first.
void ensureVocalquillFfiInitialized();
void ensureVocalquillTraitsInitialized();

// The buffer entry points of one namespace, behind that namespace's guard.
struct CoreNamespace {
  void (*ensure)();
  CoreBuffer (*fromBytes)(BorrowedBytes, CoreCallStatus*);
  void (*free)(CoreBuffer, CoreCallStatus*);
};
extern const CoreNamespace kFfiNamespace;
extern const CoreNamespace kTraitsNamespace;

template <class T>
const CoreNamespace& namespaceOf() {
  return kSharedType<T> ? kTraitsNamespace : kFfiNamespace;
}

// A copy of the bytes in a new core buffer; any failure stops the program.
CoreBuffer fromBytes(const CoreNamespace& ns, const void* data, std::size_t size);
// Hands a buffer back to the core; any failure stops the program.
void freeBuffer(const CoreNamespace& ns, CoreBuffer buffer);

// A buffer received from the core, read in place and handed back when this goes.
class ShellBuffer {
 public:
  ShellBuffer(CoreBuffer b, const CoreNamespace& ns) : b_(b), ns_(&ns) {}
  ShellBuffer(const ShellBuffer&) = delete;
  ShellBuffer& operator=(const ShellBuffer&) = delete;
  ~ShellBuffer() { freeBuffer(*ns_, b_); }
  std::string_view view() const {
    return b_.data == nullptr ? std::string_view()
                              : std::string_view(reinterpret_cast<const char*>(b_.data), b_.len);
  }

 private:
  CoreBuffer b_;
  const CoreNamespace* ns_;
};

template <class T>
T lift(CoreBuffer b) {
  ShellBuffer owned(b, namespaceOf<T>());
  return readAll<T>(owned.view());
}
template <class T>
CoreBuffer lower(const T& v) {
  std::vector<std::uint8_t> bytes = writeAll(v);
  return fromBytes(namespaceOf<T>(), bytes.data(), bytes.size());
}
// A top-level string: its raw UTF-8 bytes, no length in front.
std::string liftString(CoreBuffer b);
CoreBuffer lowerString(std::string_view s);
inline bool liftBool(std::int8_t v) { return v != 0; }

// Acts on a call's status: returns on 0, throws or stops otherwise. `liftError` (may be null)
// lifts the call's declared error from the error buffer and throws it.
using ErrorLifter = void (*)(CoreBuffer);
void checkCallStatus(CoreCallStatus& st, const CoreNamespace& ns, ErrorLifter liftError);

template <class E>
[[noreturn]] void throwLifted(CoreBuffer b) {
  throw lift<E>(b);
}

template <class F>
auto callWithStatus(const CoreNamespace& ns, ErrorLifter liftError, F&& f) {
  ns.ensure();
  CoreCallStatus st{0, CoreBuffer{0, 0, nullptr}};
  if constexpr (std::is_void_v<decltype(f(&st))>) {
    f(&st);
    checkCallStatus(st, ns, liftError);
  } else {
    auto r = f(&st);
    checkCallStatus(st, ns, liftError);
    return r;
  }
}

// A call through the interface file that declares no error.
template <class F>
auto coreCall(F&& f) {
  return callWithStatus(kFfiNamespace, nullptr, std::forward<F>(f));
}
// A call that declares the error E: thrown to the caller.
template <class E, class F>
auto coreCallWithError(F&& f) {
  return callWithStatus(kFfiNamespace, &throwLifted<E>, std::forward<F>(f));
}
// A call that must succeed: any binding error, a core panic included, stops the program.
template <class F>
auto mustSucceed(F&& f) {
  try {
    return f();
  } catch (const BindingInternalError& e) {
    fatalError(e.description());
  }
}

// Descriptions of the interface's error values: type, case and message in quotes.
std::string errorDescription(const TransportError& e);
std::string errorDescription(const FfiScanError& e);
std::string errorDescription(const FfiSherpaError& e);
std::string errorDescription(const FfiVadError& e);

}  // namespace vqapp
