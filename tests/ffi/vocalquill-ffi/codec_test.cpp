/*
 * Pins the byte format that values take when they cross between the core and the shell. A typed
 * value is lowered to a buffer and compared with expected hex, then that hex is read back and
 * compared with the value, so writer and reader are held to the same layout. Malformed bytes must
 * fail with an exact LiftError text. The remaining tests call the exported C functions directly
 * and look at the status, the buffer fields and the checksums. A buffer received here is released
 * once, by bytes_of or by an exported free function.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "ffi/vocalquill-ffi/checksum.hpp"
#include "ffi/vocalquill-ffi/codec.hpp"
#include "tests/ffi/vocalquill-ffi/hex.hpp"

namespace vq::ffi {
namespace {

using test::from_hex;
using test::to_hex;

// Takes ownership of the buffer: the bytes are copied out before free_buffer releases them, so the
// caller must not touch b afterwards.
std::string bytes_of(CoreBuffer b) {
  std::string s(reinterpret_cast<const char*>(b.data), b.len);
  free_buffer(b);
  return s;
}

// Checks both directions, because a lower and a read that were wrong in the same way would still
// round-trip. Passing the expected hex through from_hex and to_hex puts both sides in the same
// spelling before they are compared.
template <class T>
void expect_golden(const T& value, const std::string& hex) {
  EXPECT_EQ(to_hex(bytes_of(lower(value))), to_hex(from_hex(hex)));
  EXPECT_EQ(read_all<T>(from_hex(hex)), value) << hex;
}

VadParams params(std::string path, float t, float sil, float sp, float mx) { return {std::move(path), t, sil, sp, mx}; }

TEST(CoreCodec, WorkedLayouts) {
  expect_golden(TriggerEvent::HoldStart, "00 00 00 01");
  expect_golden(TriggerEvent::ToggleStop, "00 00 00 04");
  // A handle is a bare 64-bit number, always eight bytes with the highest first.
  expect_golden(SegmentHandle{5}, "00 00 00 00 00 00 00 05");
  expect_golden(std::string("abc"), "00 00 00 03 61 62 63");
  // lower_string writes the characters alone, while lower on the same string puts a four-byte
  // length in front, as in the line above. The two forms are not interchangeable.
  EXPECT_EQ(to_hex(bytes_of(lower_string("abc"))), "61 62 63");
  // An optional starts with one tag byte: 01 followed by the value, or 00 with nothing after it.
  expect_golden(std::optional<std::string>("abc"), "01 00 00 00 03 61 62 63");
  expect_golden(std::optional<std::string>(), "00");
  expect_golden(std::vector<std::string>{"a"}, "00 00 00 01 00 00 00 01 61");
  expect_golden(std::vector<std::string>{}, "00 00 00 00");
  expect_golden(std::uint16_t{200}, "00 C8");
  expect_golden(1.0f, "3F 80 00 00");
  expect_golden(SessionState::Streaming, "00 00 00 02");
  expect_golden(NotificationLevel::Error, "00 00 00 03");
  expect_golden(RecordingMode::Toggle, "00 00 00 02");
  expect_golden(SttProviderKind::FunAsrNano, "00 00 00 02");
  // Variants are numbered from 1. One without fields is just its index, and AxFailed follows its
  // index with the string "e" as length 1 and byte 65.
  expect_golden(InjectionResult{InjectionResult::Ok{}}, "00 00 00 01");
  expect_golden(InjectionResult{InjectionResult::Unsupported{}}, "00 00 00 03");
  expect_golden(InjectionResult{InjectionResult::AxFailed{"e"}}, "00 00 00 02 00 00 00 01 65");
  expect_golden(FinalTranscript{"ok", std::nullopt}, "00 00 00 02 6F 6B 00");
  expect_golden(FinalTranscript{"ok", "zh"}, "00 00 00 02 6F 6B 01 00 00 00 02 7A 68");
  expect_golden(FinalTranscript{"", std::nullopt}, "00 00 00 00 00");
  // A present but empty string stays distinct from a missing one: it is tag 01 plus a zero length,
  // where nullopt is the single byte 00.
  expect_golden(FinalTranscript{"ok", ""}, "00 00 00 02 6F 6B 01 00 00 00 00");
  expect_golden(PendingPolish{{1}, "ok"}, "00 00 00 00 00 00 00 01 00 00 00 02 6F 6B");
  // Elements follow the count back to back with no length of their own, so one bad element would
  // shift everything after it.
  expect_golden(std::vector<PendingPolish>{{{1}, "ok"}}, "00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 02 6F 6B");
  expect_golden(HttpResponse{200, {}}, "00 C8 00 00 00 00");
  // The status takes two bytes: 429 is 1 * 256 + 173, hence 01 AD.
  expect_golden(HttpResponse{429, {}}, "01 AD 00 00 00 00");
  expect_golden(HttpRequest{"u", "GET", {}, {}}, "00 00 00 01 75 00 00 00 03 47 45 54 00 00 00 00 00 00 00 00");
  expect_golden(SttConfig{"m", 4, SttProviderKind::FunAsrNano, std::nullopt}, "00 00 00 01 6D 00 00 00 04 00 00 00 02 00");
  // Reads as variant index 1, the string "v", then the floats 0.5 (3F000000), 0.25 twice
  // (3E800000) and 20 (41A00000). TenVad below has the same fields and differs only in its index.
  const char* silero = "00 00 00 01 00 00 00 01 76 3F 00 00 00 3E 80 00 00 3E 80 00 00 41 A0 00 00";
  expect_golden(VadConfig{VadConfig::Silero{params("v", 0.5f, 0.25f, 0.25f, 20.0f)}}, silero);
  expect_golden(VadConfig{VadConfig::TenVad{params("v", 0.5f, 0.25f, 0.25f, 20.0f)}},
                "00 00 00 02 00 00 00 01 76 3F 00 00 00 3E 80 00 00 3E 80 00 00 41 A0 00 00");
  expect_golden(SttConfig{"m", 4, SttProviderKind::FunAsrNano, VadConfig{VadConfig::Silero{params("v", 0.5f, 0.25f, 0.25f, 20.0f)}}},
                std::string("00 00 00 01 6D 00 00 00 04 00 00 00 02 01 ") + silero);
  expect_golden(SttOpts{"zh", {}, 16000}, "01 00 00 00 02 7A 68 00 00 00 00 00 00 3E 80");
  expect_golden(TransportError{TransportError::RequestFailed{"x"}}, "00 00 00 01 00 00 00 01 78");
  // Index 3, then the two-byte status 429, then the four-byte zero length of the empty text.
  // Fields are packed without padding.
  expect_golden(PolishError{PolishError::HttpError{429, ""}}, "00 00 00 03 01 AD 00 00 00 00");
  expect_golden(PolishError{PolishError::Timeout{}}, "00 00 00 02");
  expect_golden(FfiScanResult{1, 2, "a"}, "00 00 00 01 00 00 00 02 00 00 00 01 61");
}

TEST(CoreCodec, NegativeZeroKeepsItsBits) {
  // Equality cannot catch a lost sign, since -0.0f == 0.0f is true, so the bits are inspected
  // instead.
  auto v = VadConfig{VadConfig::Silero{params("", -0.0f, 0, 0, 0)}};
  std::string bytes = bytes_of(lower(v));
  // The threshold starts at offset 8, after four bytes of variant index and four bytes of length
  // for the empty path.
  EXPECT_EQ(to_hex(bytes.substr(8, 4)), "80 00 00 00");
  EXPECT_TRUE(std::signbit(read_all<VadConfig>(bytes).params().threshold));
}

// One row of the table below. The read function hides the target type, so rows for different types
// fit in one array.
struct Malformed {
  const char* what;
  std::function<void(const std::string&)> read;
  const char* hex;
  const char* text;
};

// The value read is dropped; only whether the read throws matters.
template <class T>
std::function<void(const std::string&)> reader() {
  return [](const std::string& b) { read_all<T>(b); };
}

TEST(CoreCodec, MalformedInputFailsWithItsText) {
  // Indexes, lengths and counts are read as signed 32-bit numbers, so FF FF FF FF shows up as
  // index -1 or as an out of range length. In "short string" the prefix promises 5 bytes and 3
  // remain, giving (3 < 5). In "cut utf-8" the byte E2 opens a three-byte sequence and the input
  // ends, which is reported as incomplete rather than invalid.
  const Malformed cases[] = {
      {"trailing byte", reader<TriggerEvent>(), "00 00 00 01 00", "junk data left in buffer after lifting (count: 1)"},
      {"index 0", reader<TriggerEvent>(), "00 00 00 00", "Invalid TriggerEvent enum value: 0"},
      {"index 5", reader<TriggerEvent>(), "00 00 00 05", "Invalid TriggerEvent enum value: 5"},
      {"negative index", reader<TriggerEvent>(), "FF FF FF FF", "Invalid TriggerEvent enum value: -1"},
      {"option tag 2", reader<std::optional<std::string>>(), "02", "unexpected tag byte for Option"},
      {"short string", reader<std::string>(), "00 00 00 05 61 62 63", "not enough bytes remaining in buffer (3 < 5)"},
      {"negative length", reader<std::string>(), "FF FF FF FF", "out of range integral type conversion attempted"},
      {"negative count", reader<std::vector<std::string>>(), "80 00 00 00", "out of range integral type conversion attempted"},
      {"bad utf-8", reader<std::string>(), "00 00 00 02 61 FF", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"cut utf-8", reader<std::string>(), "00 00 00 02 61 E2", "incomplete utf-8 byte sequence from index 1"},
      {"surrogate", reader<std::string>(), "00 00 00 03 ED A0 80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"7-byte handle", reader<SegmentHandle>(), "00 00 00 00 00 00 01", "not enough bytes remaining in buffer (7 < 8)"},
      {"9-byte handle", reader<SegmentHandle>(), "00 00 00 00 00 00 00 01 00", "junk data left in buffer after lifting (count: 1)"},
      {"provider 3", reader<SttConfig>(), "00 00 00 00 00 00 00 04 00 00 00 03 00", "Invalid SttProviderKind enum value: 3"},
      {"vad tag 2", reader<SttConfig>(), "00 00 00 00 00 00 00 04 00 00 00 01 02", "unexpected tag byte for Option"},
      {"vad index 0", reader<VadConfig>(), "00 00 00 00", "Invalid VadConfig enum value: 0"},
      {"injection 4", reader<InjectionResult>(), "00 00 00 04", "Invalid InjectionResult enum value: 4"},
      {"transport 2", reader<TransportError>(), "00 00 00 02 00 00 00 00", "Invalid TransportError enum value: 2"},
      {"response cut", reader<HttpResponse>(), "00", "not enough bytes remaining in buffer (1 < 2)"},
  };
  for (const auto& c : cases) {
    try {
      c.read(from_hex(c.hex));
      ADD_FAILURE() << c.what << ": read succeeded";
    } catch (const LiftError& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    }
  }
}

TEST(CoreBuffer, InvariantsAreCheckedInOrder) {
  // Lends the last row a non-null address. It was never allocated as a buffer, so the check must
  // reject that row before anything is released.
  std::uint8_t byte = 0;
  // The first two rows break more than one rule, and the expected text shows which is tested
  // first: a null pointer with capacity 1 and length 1 is reported for its capacity, and length 1
  // over capacity 0 for its null pointer.
  struct Case {
    CoreBuffer b;
    const char* text;
  } cases[] = {
      {{1, 1, nullptr}, "null CoreBuffer had non-zero capacity"},
      {{0, 1, nullptr}, "null CoreBuffer had non-zero length"},
      {{1, 2, &byte}, "CoreBuffer length exceeds capacity"},
  };
  for (const auto& c : cases) {
    CoreCallStatus st{};
    ffi_vocalquill_ffi_buffer_free(c.b, &st);
    EXPECT_EQ(st.code, 2);
    EXPECT_EQ(bytes_of(st.errorBuf), c.text);
  }
}

TEST(CoreBuffer, FromBytesChecksItsInput) {
  CoreCallStatus st{};
  // Zero bytes from a null pointer is valid input and yields an empty buffer with no allocation
  // behind it.
  CoreBuffer b = ffi_vocalquill_ffi_buffer_from_bytes(BorrowedBytes{0, nullptr}, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.capacity, 0u);

  const std::uint8_t data[] = {1};
  ffi_vocalquill_ffi_buffer_from_bytes(BorrowedBytes{-1, data}, &st);
  EXPECT_EQ(st.code, 2);
  EXPECT_EQ(bytes_of(st.errorBuf), "bytes length negative or overflowed");
  // bytes_of has already released the error buffer, so the status is cleared before reuse and no
  // longer refers to it.
  st = {};
  ffi_vocalquill_ffi_buffer_from_bytes(BorrowedBytes{2, nullptr}, &st);
  EXPECT_EQ(bytes_of(st.errorBuf), "null BorrowedBytes had non-zero length");
}

// A buffer made through one set of exports is grown and freed through the other, which only works
// if both use the same allocator.
TEST(CoreBuffer, BothNamespacesShareOneAllocator) {
  CoreCallStatus st{};
  const std::uint8_t data[] = {0xAB, 0xCD};
  CoreBuffer b = ffi_vocalquill_traits_buffer_from_bytes(BorrowedBytes{2, data}, &st);
  EXPECT_EQ(b.capacity, 2u);
  EXPECT_EQ(b.len, 2u);
  // Reserve consumes the buffer passed in and returns its replacement, so b has to be overwritten.
  // The request is for 100 bytes beyond the current length, and the two existing bytes must
  // survive.
  b = ffi_vocalquill_ffi_buffer_reserve(b, 100, &st);
  EXPECT_GE(b.capacity - b.len, 100u);
  EXPECT_EQ(to_hex(std::string_view(reinterpret_cast<char*>(b.data), b.len)), "AB CD");
  ffi_vocalquill_ffi_buffer_free(b, &st);
  // Alloc sets the length as well as the capacity, so all three zeroed bytes count as content.
  CoreBuffer z = ffi_vocalquill_traits_buffer_alloc(3, &st);
  EXPECT_EQ(to_hex(std::string_view(reinterpret_cast<char*>(z.data), z.len)), "00 00 00");
  ffi_vocalquill_traits_buffer_free(z, &st);
  EXPECT_EQ(st.code, 0);
}

TEST(CoreContract, VersionAndChecksumsAreExported) {
  EXPECT_EQ(ffi_vocalquill_ffi_contract_version(), 30u);
  EXPECT_EQ(ffi_vocalquill_traits_contract_version(), 30u);
  // The checksum is derived from the signature text, so renaming the method or changing its return
  // type changes it. The next line rules out one constant answer for every function.
  EXPECT_EQ(vocalquill_ffi_checksum_method_ffisession_state(), checksum_of("FfiSession.state() -> SessionState"));
  EXPECT_NE(vocalquill_ffi_checksum_method_ffisession_state(), vocalquill_ffi_checksum_func_get_version());
}

}  // namespace
}  // namespace vq::ffi
