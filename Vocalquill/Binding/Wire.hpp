/*
 * Turns values into big-endian bytes and back, with the form chosen at compile time from the type.
 * writeAll and readAll are the ways in: they hand a WireWriter or WireReader to Converter<T>,
 * which recurses through fields, elements and cases. Records get their field list from WireFields,
 * enums and variants their number of cases from WireEnum. The bytes carry no field names or types,
 * so both sides must go through the same fields in the same order. Malformed input throws
 * BindingInternalError or stops the program.
 */
#pragma once

// The shell's converters of the interface's values (read and write of the serialised form), one
// template per kind of value and one line per record. Lifting and lowering through core buffers
// is in vocalquill_traits / vocalquill_ffi.

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Vocalquill/Binding/BindingInternalError.hpp"
#include "Vocalquill/Binding/Types.hpp"

namespace vqapp {

bool isValidCoreUtf8(std::string_view s);

// Reads in place from a byte view; the offset starts at 0.
class WireReader {
 public:
  // Only the view is kept: the bytes must outlive the reader and every view that raw() returns.
  // lift() holds the buffer until readAll has returned.
  explicit WireReader(std::string_view bytes) : bytes_(bytes) {}
  template <class U>
  U number() {
    // offset_ never passes the size, so the subtraction cannot wrap.
    if (bytes_.size() - offset_ < sizeof(U)) throw BindingInternalError::bufferOverflow();
    std::make_unsigned_t<U> v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) {
      // The bytes 1 and 2 give 1 * 256 + 2 = 258. The cast to uint8_t keeps a byte above 127 from
      // being sign-extended, where char is signed, and setting the upper bits.
      v = static_cast<std::make_unsigned_t<U>>((v << 8) | static_cast<std::uint8_t>(bytes_[offset_ + i]));
    }
    offset_ += sizeof(U);
    return static_cast<U>(v);
  }
  // A negative length stops the program, one that runs past the end throws. The result points into
  // the buffer, so the converters copy it.
  std::string_view raw(std::int32_t n) {
    if (n < 0) fatalError("negative length in a buffer from the core");
    if (bytes_.size() - offset_ < static_cast<std::size_t>(n)) throw BindingInternalError::bufferOverflow();
    std::string_view s = bytes_.substr(offset_, static_cast<std::size_t>(n));
    offset_ += static_cast<std::size_t>(n);
    return s;
  }
  bool hasRemaining() const { return offset_ < bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
};

class WireWriter {
 public:
  template <class U>
  void number(U v) {
    auto u = static_cast<std::make_unsigned_t<U>>(v);
    for (std::size_t i = 0; i < sizeof(U); ++i) {
      // Highest byte first: for a 16-bit 258 the shifts are 8 and 0, giving 1 and 2.
      bytes.push_back(static_cast<std::uint8_t>(u >> (8 * (sizeof(U) - 1 - i))));
    }
  }
  void length(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      fatalError("value too long for the interface (more than 2147483647)");
    }
    number(static_cast<std::int32_t>(n));
  }
  // With n 0 nothing is added, and p may then be null, as data() of an empty vector can be.
  void raw(const void* p, std::size_t n) {
    auto* b = static_cast<const std::uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  std::vector<std::uint8_t> bytes;
};

// Left undefined, so that a type without a VQAPP_RECORD line fails the WireRecord concept.
template <class T>
struct WireFields;
// V is deduced, const or not, so one field list serves reading and writing, and the fields must be
// named through v. An empty list ties nothing, and such a record takes no bytes.
#define VQAPP_RECORD(T, ...)                    \
  template <>                                   \
  struct WireFields<T> {                        \
    template <class V>                          \
    static auto tie([[maybe_unused]] V& v) {    \
      return std::tie(__VA_ARGS__);             \
    }                                           \
  };
template <class T>
struct WireEnum;
// The count must equal the number of enumerators or alternatives: too low refuses a valid case,
// too high lets through a number with no case behind it.
#define VQAPP_ENUM(T, count_)                      \
  template <>                                      \
  struct WireEnum<T> {                             \
    static constexpr std::int32_t count = count_;  \
  };

template <class T>
concept WireRecord = requires(T& v) { WireFields<T>::tie(v); };
// An enum has a count but no `value` member, and HttpHeader has a `value` but no count, so neither
// is taken for a variant.
template <class T>
concept WireVariant = requires { WireEnum<T>::count; std::variant_size<decltype(T::value)>::value; };

template <class T>
struct Converter;

// bool is integral, but std::make_unsigned rejects it, so it cannot be converted here; the calls
// pass it as int8_t instead.
template <class T>
  requires std::is_integral_v<T>
struct Converter<T> {
  static T read(WireReader& r) { return r.number<T>(); }
  static void write(WireWriter& w, T v) { w.number(v); }
};
template <>
struct Converter<float> {
  // The bits go unchanged as a 32-bit number: 1.0f is 3F 80 00 00.
  static float read(WireReader& r) { return std::bit_cast<float>(r.number<std::uint32_t>()); }
  static void write(WireWriter& w, float v) { w.number(std::bit_cast<std::uint32_t>(v)); }
};
template <>
struct Converter<std::string> {
  static std::string read(WireReader& r) {
    std::string_view s = r.raw(r.number<std::int32_t>());
    if (!isValidCoreUtf8(s)) fatalError("a string from the core is not valid UTF-8");
    return std::string(s);
  }
  static void write(WireWriter& w, const std::string& v) {
    w.length(v.size());
    w.raw(v.data(), v.size());
  }
};
// Gives the same bytes as the general vector converter would, but copies them as one block.
template <>
struct Converter<std::vector<std::uint8_t>> {
  static std::vector<std::uint8_t> read(WireReader& r) {
    std::string_view s = r.raw(r.number<std::int32_t>());
    return {s.begin(), s.end()};
  }
  static void write(WireWriter& w, const std::vector<std::uint8_t>& v) {
    w.length(v.size());
    w.raw(v.data(), v.size());
  }
};
template <class T>
struct Converter<std::vector<T>> {
  static std::vector<T> read(WireReader& r) {
    std::int32_t n = r.number<std::int32_t>();
    if (n < 0) fatalError("negative count in a buffer from the core");
    std::vector<T> v;
    // The count is not yet backed by data, so at most 1024 places are reserved: a count of
    // 2000000000 in a short buffer ends in bufferOverflow, not in a huge allocation.
    v.reserve(n < 1024 ? static_cast<std::size_t>(n) : 1024);
    for (std::int32_t i = 0; i < n; ++i) v.push_back(Converter<T>::read(r));
    return v;
  }
  static void write(WireWriter& w, const std::vector<T>& v) {
    w.length(v.size());
    for (const T& e : v) Converter<T>::write(w, e);
  }
};
template <class T>
struct Converter<std::optional<T>> {
  static std::optional<T> read(WireReader& r) {
    switch (r.number<std::uint8_t>()) {
      case 0: return std::nullopt;
      case 1: return Converter<T>::read(r);
      default: throw BindingInternalError::unexpectedOptionalTag();
    }
  }
  static void write(WireWriter& w, const std::optional<T>& v) {
    w.number<std::uint8_t>(v ? 1 : 0);
    if (v) Converter<T>::write(w, *v);
  }
};
template <WireRecord T>
struct Converter<T> {
  static T read(WireReader& r) {
    T v{};
    // The comma fold runs left to right, so the fields are read in the order of the VQAPP_RECORD
    // line, which is also the order in which write puts them.
    std::apply([&](auto&... f) { ((f = Converter<std::remove_cvref_t<decltype(f)>>::read(r)), ...); },
               WireFields<T>::tie(v));
    return v;
  }
  static void write(WireWriter& w, const T& v) {
    std::apply([&](const auto&... f) { (Converter<std::remove_cvref_t<decltype(f)>>::write(w, f), ...); },
               WireFields<T>::tie(v));
  }
};
template <class T>
std::int32_t readIndex(WireReader& r) {
  std::int32_t i = r.number<std::int32_t>();
  // Cases count from 1, so 0 is refused; for SessionState 1 to 3 pass.
  if (i < 1 || i > WireEnum<T>::count) throw BindingInternalError::unexpectedEnumCase();
  return i;
}
template <class T>
  requires std::is_enum_v<T>
struct Converter<T> {
  static T read(WireReader& r) { return static_cast<T>(readIndex<T>(r) - 1); }
  static void write(WireWriter& w, T v) { w.number(static_cast<std::int32_t>(v) + 1); }
};
template <WireVariant T>
struct Converter<T> {
  using V = decltype(T::value);
  static T read(WireReader& r) {
    std::int32_t i = readIndex<T>(r) - 1;
    return readAlt(r, i, std::make_index_sequence<std::variant_size_v<V>>());
  }
  template <std::size_t... I>
  static T readAlt(WireReader& r, std::int32_t i, std::index_sequence<I...>) {
    T out{};
    ((i == static_cast<std::int32_t>(I)
          ? void(out.value.template emplace<I>(Converter<std::variant_alternative_t<I, V>>::read(r)))
          : void()),
     ...);
    return out;
  }
  static void write(WireWriter& w, const T& v) {
    w.number(static_cast<std::int32_t>(v.value.index()) + 1);
    std::visit([&](const auto& a) { Converter<std::remove_cvref_t<decltype(a)>>::write(w, a); }, v.value);
  }
};

VQAPP_ENUM(TriggerEvent, 4)
VQAPP_ENUM(SessionState, 3)
VQAPP_ENUM(RecordingMode, 2)
VQAPP_ENUM(NotificationLevel, 3)
VQAPP_ENUM(SttProviderKind, 2)
VQAPP_ENUM(InjectionResult, 3)
VQAPP_ENUM(VadConfig, 2)
VQAPP_ENUM(PolishError, 5)
VQAPP_ENUM(TransportError, 1)
VQAPP_ENUM(FfiScanError, 1)
VQAPP_ENUM(FfiSherpaError, 1)
VQAPP_ENUM(FfiVadError, 1)

VQAPP_RECORD(SegmentHandle, v.id)
VQAPP_RECORD(PendingPolish, v.handle, v.rawText)
VQAPP_RECORD(FinalTranscript, v.text, v.language)
VQAPP_RECORD(HttpHeader, v.name, v.value)
VQAPP_RECORD(HttpRequest, v.url, v.method, v.headers, v.body)
VQAPP_RECORD(HttpResponse, v.status, v.body)
VQAPP_RECORD(SttConfig, v.modelDir, v.numThreads, v.provider, v.vadConfig)
VQAPP_RECORD(SttOpts, v.languageHint, v.hotwords, v.sampleRate)
VQAPP_RECORD(FfiScanResult, v.fileCount, v.termCount, v.dictPath)
VQAPP_RECORD(InjectionResult::ok)
VQAPP_RECORD(InjectionResult::axFailed, v.message)
VQAPP_RECORD(InjectionResult::unsupported)
VQAPP_RECORD(VadConfig::silero, v.modelPath, v.threshold, v.minSilenceDuration, v.minSpeechDuration, v.maxSpeechDuration)
VQAPP_RECORD(VadConfig::tenVad, v.modelPath, v.threshold, v.minSilenceDuration, v.minSpeechDuration, v.maxSpeechDuration)
VQAPP_RECORD(PolishError::noApiKey)
VQAPP_RECORD(PolishError::timeout)
VQAPP_RECORD(PolishError::httpError, v.status, v.message)
VQAPP_RECORD(PolishError::parseError, v.message)
VQAPP_RECORD(PolishError::transportError, v.message)
VQAPP_RECORD(TransportError::RequestFailed, v.message)
VQAPP_RECORD(FfiScanError::ScanFailed, v.message)
VQAPP_RECORD(FfiSherpaError::Failure, v.message)
VQAPP_RECORD(FfiVadError::Failure, v.message)

// The shared types go through the shared-types namespace; everything else through the
// interface namespace.
template <class T>
inline constexpr bool kSharedType =
    std::is_enum_v<T> ||
    std::is_same_v<T, SegmentHandle> || std::is_same_v<T, PendingPolish> ||
    std::is_same_v<T, FinalTranscript> || std::is_same_v<T, InjectionResult> ||
    std::is_same_v<T, HttpHeader> || std::is_same_v<T, HttpRequest> ||
    std::is_same_v<T, HttpResponse> || std::is_same_v<T, PolishError> ||
    std::is_same_v<T, TransportError> || std::is_same_v<T, VadConfig> ||
    std::is_same_v<T, SttConfig> || std::is_same_v<T, SttOpts>;

// A whole value from bytes; bytes left over are incompleteData.
template <class T>
T readAll(std::string_view bytes) {
  WireReader r(bytes);
  T v = Converter<T>::read(r);
  // Leftover bytes mean that the two sides disagree about the layout, even though each field could
  // be read.
  if (r.hasRemaining()) throw BindingInternalError::incompleteData();
  return v;
}
template <class T>
std::vector<std::uint8_t> writeAll(const T& v) {
  WireWriter w;
  Converter<T>::write(w, v);
  // w.bytes is a member of a local, not a local itself, so without std::move the return would copy
  // it.
  return std::move(w.bytes);
}

}  // namespace vqapp
