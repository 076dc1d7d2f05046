#include "Vocalquill/Binding/CoreCall.hpp"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Vocalquill/Binding/Contract.hpp"

namespace vqapp {

void fatalError(std::string_view message) {
  std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

namespace {

// The next four bytes with the first one lowest, whatever the machine's byte order.
std::uint32_t nextFour(const unsigned char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

// Eight bytes with the first one lowest.
std::uint64_t nextEight(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// Whether `w` starts with two three-byte characters whose lead bytes need no look at the second
// byte (every lead but E0 and ED): the common case of Chinese and Japanese text.
bool twoPlainThreeByteCharacters(std::uint64_t w) {
  if ((w & 0xC0C0F0C0C0F0ULL) != 0x8080E08080E0ULL) return false;
  const std::uint64_t first = w & 0x0F, second = (w >> 24) & 0x0F;
  return first != 0x0 && first != 0xD && second != 0x0 && second != 0xD;
}

#if defined(__SSE2__)
// Whether the sixteen bytes at `p` start with five three-byte characters whose lead bytes need
// no look at the second byte: long stretches of Chinese, fifteen bytes a step.
bool fivePlainThreeByteCharacters(const unsigned char* p) {
  const auto b = [](int v) { return static_cast<char>(v); };
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i shapeMask =
      _mm_setr_epi8(b(0xF0), b(0xC0), b(0xC0), b(0xF0), b(0xC0), b(0xC0), b(0xF0), b(0xC0), b(0xC0),
                    b(0xF0), b(0xC0), b(0xC0), b(0xF0), b(0xC0), b(0xC0), 0);
  const __m128i shape =
      _mm_setr_epi8(b(0xE0), b(0x80), b(0x80), b(0xE0), b(0x80), b(0x80), b(0xE0), b(0x80), b(0x80),
                    b(0xE0), b(0x80), b(0x80), b(0xE0), b(0x80), b(0x80), 0);
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, shapeMask), shape)) != 0xFFFF) {
    return false;
  }
  // Leads E0 and ED, whose second byte has a narrower range, are left to the careful path.
  const __m128i low = _mm_and_si128(v, _mm_set1_epi8(0x0F));
  const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(low, _mm_setzero_si128()),
                                       _mm_cmpeq_epi8(low, _mm_set1_epi8(0x0D)));
  return (_mm_movemask_epi8(special) & 0x1249) == 0;  // bytes 0, 3, 6, 9 and 12: the leads
}
#endif

bool allAscii(const unsigned char* p, std::size_t count) {
  std::uint64_t any = 0;
  for (std::size_t k = 0; k < count; k += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + k, sizeof word);
    any |= word;
  }
  return (any & 0x8080808080808080ULL) == 0;
}

// Bytes taken by the well-formed sequence at the start of `w`, or 0 for an ill-formed one.
std::size_t wellFormedLength(std::uint32_t w) {
  const std::uint32_t lead = w & 0xFF, second = (w >> 8) & 0xFF;
  if (lead < 0x80) return 1;
  if ((w & 0xC0C0F0) == 0x8080E0) {
    return (lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ? 0 : 3;
  }
  if ((w & 0xC0E0) == 0x80C0) return lead >= 0xC2 ? 2 : 0;
  if ((w & 0xC0C0C0F8) == 0x808080F0 && lead <= 0xF4) {
    return (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F) ? 0 : 4;
  }
  return 0;
}

}  // namespace

// Every string read from the core goes through here, so it walks ASCII sixteen bytes at a time,
// Chinese five or two characters at a time and every other character as one four-byte word.
bool isValidCoreUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i + 4 <= n) {
    if (i + 16 <= n && allAscii(p + i, 16)) {
      i += 16;
      continue;
    }
    // One run of other characters, up to the next ASCII one.
    while (i + 4 <= n) {
#if defined(__SSE2__)
      if (i + 16 <= n && fivePlainThreeByteCharacters(p + i)) {
        i += 15;
        continue;
      }
#endif
      if (i + 8 <= n && twoPlainThreeByteCharacters(nextEight(p + i))) {
        i += 6;
        continue;
      }
      const std::size_t length = wellFormedLength(nextFour(p + i));
      if (length == 0) return false;
      i += length;
      if (length == 1) break;
    }
  }
  if (i == n) return true;
  unsigned char last[8] = {};  // zeros after the end are never continuation bytes
  std::memcpy(last, p + i, n - i);
  for (std::size_t j = 0; j < n - i;) {
    const std::size_t length = wellFormedLength(nextFour(last + j));
    if (length == 0) return false;
    j += length;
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
