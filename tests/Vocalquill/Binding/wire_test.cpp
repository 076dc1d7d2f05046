// The shell's converters against the byte layouts of the interface, and through real core
// buffers of both namespaces.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Vocalquill/Binding/CoreCall.hpp"
#include "Vocalquill/Binding/Hashing.hpp"
#include "tests/ffi/vocalquill-ffi/hex.hpp"
#include "tests/support/utf8_cases.hpp"

namespace vqapp {
namespace {

using vq::test::from_hex;
using vq::test::to_hex;

// The iterator pair keeps zero bytes, which nearly every layout here contains; building from a C
// string would stop at the first one.
std::string str(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The three checks pin the writer, the reader and the buffer path separately. A round trip alone
// would still pass if writer and reader were wrong in the same way.
template <class T>
void expectGolden(const T& value, const std::string& hex) {
  // The expected text goes through from_hex and to_hex as well, so the spacing of the literals
  // does not matter.
  EXPECT_EQ(to_hex(str(writeAll(value))), to_hex(from_hex(hex)));
  EXPECT_EQ(readAll<T>(from_hex(hex)), value) << hex;
  // The same through a core buffer: lowered by from_bytes of the value's namespace, lifted and
  // handed back through its free.
  EXPECT_EQ(lift<T>(lower(value)), value) << hex;
}

VadParams params(std::string path, float t, float sil, float sp, float mx) { return {std::move(path), t, sil, sp, mx}; }

TEST(ShellWire, WorkedLayouts) {
  // Case numbers count from 1 and take four bytes, high byte first.
  expectGolden(TriggerEvent::holdStart, "00 00 00 01");
  expectGolden(TriggerEvent::toggleStop, "00 00 00 04");
  expectGolden(SegmentHandle{5}, "00 00 00 00 00 00 00 05");
  expectGolden(std::string("abc"), "00 00 00 03 61 62 63");
  // An optional is one tag byte, 01 or 00, followed by the value only when there is one.
  expectGolden(std::optional<std::string>("abc"), "01 00 00 00 03 61 62 63");
  expectGolden(std::optional<std::string>(), "00");
  // A list is a four-byte element count, then the elements, each with its own length where its
  // type has one.
  expectGolden(std::vector<std::string>{"a"}, "00 00 00 01 00 00 00 01 61");
  expectGolden(std::vector<std::string>{}, "00 00 00 00");
  expectGolden(std::uint16_t{200}, "00 C8");
  // 1.0f has sign 0, biased exponent 127 and a zero fraction, which gives 3F 80 00 00.
  expectGolden(1.0f, "3F 80 00 00");
  expectGolden(SessionState::streaming, "00 00 00 02");
  expectGolden(NotificationLevel::error, "00 00 00 03");
  expectGolden(RecordingMode::toggle, "00 00 00 02");
  expectGolden(SttProviderKind::funAsrNano, "00 00 00 02");
  // A case without fields writes its number and nothing more; axFailed below adds its message
  // right after the number.
  expectGolden(InjectionResult{InjectionResult::ok{}}, "00 00 00 01");
  expectGolden(InjectionResult{InjectionResult::unsupported{}}, "00 00 00 03");
  expectGolden(InjectionResult{InjectionResult::axFailed{"e"}}, "00 00 00 02 00 00 00 01 65");
  // A record is its fields in order, with no names, padding or overall length, so swapping two
  // fields changes the bytes.
  expectGolden(FinalTranscript{"ok", std::nullopt}, "00 00 00 02 6F 6B 00");
  expectGolden(FinalTranscript{"ok", "zh"}, "00 00 00 02 6F 6B 01 00 00 00 02 7A 68");
  expectGolden(FinalTranscript{"", std::nullopt}, "00 00 00 00 00");
  expectGolden(FinalTranscript{"ok", ""}, "00 00 00 02 6F 6B 01 00 00 00 00");
  expectGolden(PendingPolish{{1}, "ok"}, "00 00 00 00 00 00 00 01 00 00 00 02 6F 6B");
  expectGolden(std::vector<PendingPolish>{{{1}, "ok"}}, "00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 02 6F 6B");
  expectGolden(HttpResponse{200, {}}, "00 C8 00 00 00 00");
  // 429 is 1 * 256 + 173, hence 01 AD.
  expectGolden(HttpResponse{429, {}}, "01 AD 00 00 00 00");
  expectGolden(HttpRequest{"u", "GET", {}, {}}, "00 00 00 01 75 00 00 00 03 47 45 54 00 00 00 00 00 00 00 00");
  expectGolden(SttConfig{"m", 4, SttProviderKind::funAsrNano, std::nullopt}, "00 00 00 01 6D 00 00 00 04 00 00 00 02 00");
  // Case 1, the path "v" with its length, then 0.5, 0.25, 0.25 and 20 as four-byte floats.
  const char* silero = "00 00 00 01 00 00 00 01 76 3F 00 00 00 3E 80 00 00 3E 80 00 00 41 A0 00 00";
  expectGolden(VadConfig{VadConfig::silero{params("v", 0.5f, 0.25f, 0.25f, 20.0f)}}, silero);
  expectGolden(VadConfig{VadConfig::tenVad{params("v", 0.5f, 0.25f, 0.25f, 20.0f)}},
               "00 00 00 02 00 00 00 01 76 3F 00 00 00 3E 80 00 00 3E 80 00 00 41 A0 00 00");
  // The nested config is the same bytes as on its own, behind the 01 tag of the optional.
  expectGolden(SttConfig{"m", 4, SttProviderKind::funAsrNano, VadConfig{VadConfig::silero{params("v", 0.5f, 0.25f, 0.25f, 20.0f)}}},
               std::string("00 00 00 01 6D 00 00 00 04 00 00 00 02 01 ") + silero);
  expectGolden(SttOpts{"zh", {}, 16000}, "01 00 00 00 02 7A 68 00 00 00 00 00 00 3E 80");
  expectGolden(TransportError{TransportError::RequestFailed{"x"}}, "00 00 00 01 00 00 00 01 78");
  expectGolden(PolishError{PolishError::httpError{429, ""}}, "00 00 00 03 01 AD 00 00 00 00");
  expectGolden(PolishError{PolishError::timeout{}}, "00 00 00 02");
  expectGolden(FfiScanResult{1, 2, "a"}, "00 00 00 01 00 00 00 02 00 00 00 01 61");
}

TEST(ShellWire, TopLevelStringsCarryNoLength) {
  // The length travels in the buffer's len, so the data starts with the text itself, unlike the
  // string inside a record or list. The bytes are inspected before liftString takes the buffer.
  CoreBuffer b = lowerString("abc");
  EXPECT_EQ(b.len, 3u);
  EXPECT_EQ(to_hex(std::string_view(reinterpret_cast<char*>(b.data), b.len)), "61 62 63");
  EXPECT_EQ(liftString(b), "abc");
  EXPECT_EQ(liftString(CoreBuffer{0, 0, nullptr}), "");
  EXPECT_EQ(liftString(lowerString("")), "");
  // A bool is not compared with 1: 2 also lifts as true.
  EXPECT_TRUE(liftBool(2));
  EXPECT_FALSE(liftBool(0));
}

// -0.0f == 0.0f holds, so the equality checks of expectGolden could not notice a lost sign. This
// test looks at the bytes and at signbit instead.
TEST(ShellWire, NegativeZeroKeepsItsBits) {
  VadConfig v{VadConfig::silero{params("", -0.0f, 0, 0, 0)}};
  std::string bytes = str(writeAll(v));
  EXPECT_EQ(to_hex(bytes.substr(8, 4)), "80 00 00 00");
  EXPECT_TRUE(std::signbit(std::get<0>(readAll<VadConfig>(bytes).value).threshold));
}

// Hides T behind one signature so that readers of different types fit in one table. The value read
// is dropped; only the exception matters.
template <class T>
std::function<void(const std::string&)> reader() {
  return [](const std::string& b) { readAll<T>(b); };
}

// Too few bytes, an unknown tag or case number, and bytes left over are told apart. A string
// announcing five bytes with three present is an overflow, while a complete state followed by one
// extra byte is incomplete data.
TEST(ShellWire, MalformedInputFailsWithItsCase) {
  using K = BindingInternalError::Kind;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> read;
    const char* hex;
    K kind;
  } cases[] = {
      {"short number", reader<std::uint16_t>(), "00", K::bufferOverflow},
      {"short string", reader<std::string>(), "00 00 00 05 61 62 63", K::bufferOverflow},
      {"option tag 2", reader<std::optional<std::string>>(), "02", K::unexpectedOptionalTag},
      {"state 4", reader<SessionState>(), "00 00 00 04", K::unexpectedEnumCase},
      {"mode 3", reader<RecordingMode>(), "00 00 00 03", K::unexpectedEnumCase},
      {"sherpa error 2", reader<FfiSherpaError>(), "00 00 00 02 00 00 00 00", K::unexpectedEnumCase},
      {"state 5 bytes", reader<SessionState>(), "00 00 00 01 00", K::incompleteData},
      {"scan result + 1", reader<FfiScanResult>(), "00 00 00 01 00 00 00 02 00 00 00 01 61 00", K::incompleteData},
  };
  for (const auto& c : cases) {
    try {
      c.read(from_hex(c.hex));
      // Reached only when the read did not throw.
      ADD_FAILURE() << c.what;
    } catch (const BindingInternalError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.what;
    }
  }
  // Wrapped in std::string so that the text is compared, not the pointer.
  EXPECT_EQ(std::string(BindingInternalError::bufferOverflow().what()),
            "Reading the requested value would read past the end of the buffer");
  EXPECT_EQ(BindingInternalError::corePanic("x").description(), "x");
}

TEST(ShellWire, LiftFailureStillFreesTheBuffer) {
  // Under the leak checker this shows the buffer was handed back.
  CoreBuffer b = lower(std::vector<std::string>{"a"});
  // The list's bytes are 00 00 00 01 00 00 00 01 61. The first four read as a valid state, so the
  // failure comes from the five left over, after a successful read.
  EXPECT_THROW(lift<SessionState>(b), BindingInternalError);
}

// These two inputs end the process instead of throwing, so they cannot join the table above. FF FF
// FF FF is -1 as a signed length, and the byte FF never occurs in UTF-8.
TEST(ShellWireDeathTest, NegativeLengthOrBadUtf8StopsTheProgram) {
  EXPECT_DEATH(readAll<std::string>(from_hex("FF FF FF FF")), "negative length");
  EXPECT_DEATH(readAll<std::string>(from_hex("00 00 00 01 FF")), "not valid UTF-8");
}

TEST(ShellWire, ErrorsDescribeThemselvesWithTypeCaseAndQuotedMessage) {
  EXPECT_EQ(errorDescription(TransportError{TransportError::RequestFailed{"x"}}),
            "TransportError.RequestFailed(message: \"x\")");
  EXPECT_EQ(errorDescription(FfiVadError{FfiVadError::Failure{"VAD model load failed"}}),
            "FfiVadError.Failure(message: \"VAD model load failed\")");
  TransportError a{TransportError::RequestFailed{"x"}}, b{TransportError::RequestFailed{"x"}};
  EXPECT_EQ(a, b);
  // Equal values must hash alike for use as keys in unordered containers.
  EXPECT_EQ(std::hash<TransportError>{}(a), std::hash<TransportError>{}(b));
  // The same numbers in swapped fields must hash apart; a plain xor of the field hashes would make
  // these two equal.
  EXPECT_NE(std::hash<FfiScanResult>{}({1, 2, "a"}), std::hash<FfiScanResult>{}({2, 1, "a"}));
}

// Every string read from the core is checked words at a time; the check must agree with a
// decoder by the definition on every kind of sequence, wherever it stands.
TEST(ShellWire, Utf8CheckAgreesWithTheDefinition) {
  for (const std::string& s : vq::test::utf8Corpus()) {
    // ASSERT ends the test at the first disagreement and prints that sequence in hex, since
    // invalid text may not be readable.
    ASSERT_EQ(isValidCoreUtf8(s), vq::test::referenceUtf8Valid(s)) << vq::test::hexOf(s);
  }
}

}  // namespace
}  // namespace vqapp
