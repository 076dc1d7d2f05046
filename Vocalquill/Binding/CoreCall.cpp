#include "Vocalquill/Binding/CoreCall.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Vocalquill/Binding/Contract.hpp"

namespace vqapp {

void fatalError(std::string_view message) {
  std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

bool isValidCoreUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  auto cont = [&](std::size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (!cont(i + 1)) return false;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (!cont(i + 1) || !cont(i + 2)) return false;
      unsigned char c = p[i + 1];
      if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F)) return false;
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
      unsigned char c = p[i + 1];
      if ((b == 0xF0 && c < 0x90) || (b == 0xF4 && c > 0x8F)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

const CoreNamespace kFfiNamespace{&ensureVocalquillFfiInitialized, &ffi_vocalquill_ffi_buffer_from_bytes,
                                  &ffi_vocalquill_ffi_buffer_free};
const CoreNamespace kTraitsNamespace{&ensureVocalquillTraitsInitialized,
                                     &ffi_vocalquill_traits_buffer_from_bytes,
                                     &ffi_vocalquill_traits_buffer_free};

namespace {

std::string bufferText(const CoreBuffer& b) {
  return b.data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(b.data), b.len);
}

}  // namespace

CoreBuffer fromBytes(const CoreNamespace& ns, const void* data, std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    fatalError("BorrowedBytes larger than 2147483647 bytes");
  }
  return mustSucceed([&] {
    return callWithStatus(ns, nullptr, [&](CoreCallStatus* st) {
      BorrowedBytes bytes{static_cast<std::int32_t>(size), static_cast<const std::uint8_t*>(data)};
      if (size == 0) bytes.data = nullptr;
      return ns.fromBytes(bytes, st);
    });
  });
}

// A failed free frees its own error buffer with a call of the same kind; if that fails too the
// program stops there rather than trying again.
void freeBuffer(const CoreNamespace& ns, CoreBuffer buffer) {
  ns.ensure();
  CoreCallStatus st{0, CoreBuffer{0, 0, nullptr}};
  ns.free(buffer, &st);
  if (st.code == 0) return;
  std::string message = bufferText(st.errorBuf);
  CoreCallStatus again{0, CoreBuffer{0, 0, nullptr}};
  ns.free(st.errorBuf, &again);
  if (again.code != 0) fatalError("freeing the error buffer of a failed buffer free failed");
  fatalError(st.code == 2 ? (message.empty() ? std::string("core panic") : message)
                          : std::string("Unexpected CoreCallStatus code"));
}

std::string liftString(CoreBuffer b) {
  ShellBuffer owned(b, kFfiNamespace);
  std::string_view s = owned.view();
  if (!isValidCoreUtf8(s)) fatalError("a string from the core is not valid UTF-8");
  return std::string(s);
}

CoreBuffer lowerString(std::string_view s) { return fromBytes(kFfiNamespace, s.data(), s.size()); }

void checkCallStatus(CoreCallStatus& st, const CoreNamespace& ns, ErrorLifter liftError) {
  switch (st.code) {
    case 0:
      return;
    case 1:
      if (liftError != nullptr) liftError(st.errorBuf);  // frees the buffer, throws
      freeBuffer(ns, st.errorBuf);
      throw BindingInternalError::unexpectedCallError();
    case 2: {
      std::string message = bufferText(st.errorBuf);
      if (!isValidCoreUtf8(message)) fatalError("a panic message from the core is not valid UTF-8");
      freeBuffer(ns, st.errorBuf);
      throw BindingInternalError::corePanic(message.empty() ? "core panic" : message);
    }
    case 3:
      fatalError("Cancellation not supported yet");
    default:
      if (st.errorBuf.data != nullptr) freeBuffer(ns, st.errorBuf);
      throw BindingInternalError::unexpectedCallStatusCode();
  }
}

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string errorDescription(const TransportError& e) {
  return "TransportError.RequestFailed(message: " + quoted(e.message()) + ")";
}
std::string errorDescription(const FfiScanError& e) {
  return "FfiScanError.ScanFailed(message: " + quoted(e.message()) + ")";
}
std::string errorDescription(const FfiSherpaError& e) {
  return "FfiSherpaError.Failure(message: " + quoted(e.message()) + ")";
}
std::string errorDescription(const FfiVadError& e) {
  return "FfiVadError.Failure(message: " + quoted(e.message()) + ")";
}

// The shared-types file: contract version only, no checksums, no tables.
void ensureVocalquillTraitsInitialized() {
  static const InitializationResult result = ffi_vocalquill_traits_contract_version() == kExpectedContractVersion
                                                 ? InitializationResult::ok
                                                 : InitializationResult::contractVersionMismatch;
  actOnInitializationResult(result);
}

}  // namespace vqapp
