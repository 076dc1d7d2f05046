/*
 * Turns interface values into bytes and back, choosing a Codec by type at compile time. Lists,
 * optionals, records and variants call the codecs of their parts on the same Reader or Writer, so
 * a whole value is one forward pass with no padding between parts. Reading enters through
 * read_all, which demands that the input be used up; writing enters through lower, which releases
 * the Writer's bytes as a CoreBuffer. Malformed input throws LiftError, while a length the core
 * cannot frame throws Panic.
 */
#pragma once

// The core's serialised form of the interface's values: big-endian numbers, i32-framed strings,
// bytes and lists, tagged optionals, enumerations as their index counted from 1 followed by the
// variant's fields. One template per kind of value; one line per record below.

#include <fmt/format.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/shared-types/stt_backend.hpp"
#include "core/shared-types/types.hpp"
#include "core/text/utf8.hpp"
#include "ffi/vocalquill-ffi/buffer.hpp"

namespace vq::ffi {

// A value that cannot be read from its bytes; the text is the reason shown to the caller.
struct LiftError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The description of the first ill-formed sequence, or nullopt for valid UTF-8.
std::optional<std::string> utf8_error(std::string_view s);

// A forward-only cursor over bytes it does not own. Views from take point into the source buffer,
// so codecs copy what they keep before that buffer is freed.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : p_(bytes) {}

  std::string_view take(std::size_t n) {
    std::size_t left = p_.size() - pos_;
    // Comparing n with what is left, not pos_ + n with the size, cannot overflow. A failed take
    // leaves the position unchanged.
    if (left < n) throw LiftError(fmt::format("not enough bytes remaining in buffer ({} < {})", left, n));
    std::string_view s = p_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  template <class U>
  U number() {
    std::string_view s = take(sizeof(U));
    std::make_unsigned_t<U> v = 0;
    // Builds the value from the high byte down: 00 00 01 02 gives 258. The cast to uint8_t stops a
    // byte such as 0xFF from being sign-extended over the bits already gathered.
    for (char c : s) v = static_cast<std::make_unsigned_t<U>>((v << 8) | static_cast<std::uint8_t>(c));
    return static_cast<U>(v);
  }
  std::size_t length() {
    std::int32_t n = number<std::int32_t>();
    // Rejected before the cast, which would turn -1 into the largest size_t.
    if (n < 0) throw LiftError("out of range integral type conversion attempted");
    return static_cast<std::size_t>(n);
  }
  void finish() const {
    if (pos_ != p_.size()) {
      throw LiftError(fmt::format("junk data left in buffer after lifting (count: {})", p_.size() - pos_));
    }
  }

 private:
  std::string_view p_;
  std::size_t pos_ = 0;
};

class Writer {
 public:
  template <class U>
  void number(U v) {
    auto u = static_cast<std::make_unsigned_t<U>>(v);
    std::uint8_t b[sizeof(U)];
    // Emits the highest byte first: for the 16-bit value 0x0102 the shifts are 8 and 0, giving 01
    // 02.
    for (std::size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<std::uint8_t>(u >> (8 * (sizeof(U) - 1 - i)));
    out.append(b, sizeof(U));
  }
  void length(std::size_t n) {
    // Without this check a larger size would be cut to 32 bits and the reader would take the wrong
    // number of bytes.
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw Panic("length does not fit in i32");
    }
    number(static_cast<std::int32_t>(n));
  }
  ByteArray out;
};

// Fields of a record, in wire order. `v` names the value.
template <class T>
struct Fields;
// V is deduced as const or non-const, so one tie serves both directions: writing sees const
// references, reading assigns through mutable ones. The order of the arguments is the wire order.
// With no fields the tuple is empty and nothing is written, which is how variants without a
// payload travel.
#define VQ_RECORD(T, ...)                            \
  template <>                                        \
  struct Fields<T> {                                 \
    template <class V>                               \
    static auto tie([[maybe_unused]] V& v) {         \
      return std::tie(__VA_ARGS__);                  \
    }                                                \
  };

// Name (for the core's failure text) and variant count of an enumeration.
template <class T>
struct EnumInfo;
// The count is the upper bound read_index accepts, so it must be raised together with the
// enumeration. If it is too low, the last variants can be written but not read back.
#define VQ_ENUM(T, count_)                     \
  template <>                                  \
  struct EnumInfo<T> {                         \
    static constexpr const char* name = #T;    \
    static constexpr std::int32_t count = count_; \
  };

template <class T>
concept Record = requires(T& v) { Fields<T>::tie(v); };
// Looks for a std::variant in the member named value, which sets these types apart from plain
// enums. A type must match only one of the three concepts, or the choice of Codec is ambiguous.
template <class T>
concept VariantEnum = requires { EnumInfo<T>::name; std::variant_size<decltype(T::value)>::value; };
template <class T>
concept PlainEnum = std::is_enum_v<T>;

template <class T>
struct Codec;

// bool is integral but has no working codec here, because std::make_unsigned does not accept it.
template <class T>
  requires std::is_integral_v<T>
struct Codec<T> {
  static T read(Reader& r) { return r.number<T>(); }
  static void write(Writer& w, T v) { w.number(v); }
};

template <>
struct Codec<float> {
  // The bit pattern travels as a 32-bit integer, so 1.0f is 3F 80 00 00 and no rounding occurs.
  static float read(Reader& r) { return std::bit_cast<float>(r.number<std::uint32_t>()); }
  static void write(Writer& w, float v) { w.number(std::bit_cast<std::uint32_t>(v)); }
};

template <>
struct Codec<std::string> {
  static std::string read(Reader& r) {
    std::string_view s = r.take(r.length());
    // Strict on the way in, unlike write: ill-formed text is refused here, not repaired.
    if (auto e = utf8_error(s)) throw LiftError(*e);
    return std::string(s);
  }
  // The shell stops at a string that is not UTF-8, and texts made of file names, system messages
  // or a library's words need not be: ill-formed bytes go out as U+FFFD.
  static void write(Writer& w, const std::string& v) {
    if (text::is_valid(v)) {
      w.length(v.size());
      w.out.append(v.data(), v.size());
      return;
    }
    const std::string valid = text::sanitize(v);
    // The length must be that of the repaired text, since U+FFFD takes three bytes and the size
    // may differ from v.size().
    w.length(valid.size());
    w.out.append(valid.data(), valid.size());
  }
};

// Gives the same bytes as the general list codec would, but copies them as one block instead of
// element by element.
template <>
struct Codec<std::vector<std::uint8_t>> {  // bytes
  static std::vector<std::uint8_t> read(Reader& r) {
    std::string_view s = r.take(r.length());
    return {s.begin(), s.end()};
  }
  static void write(Writer& w, const std::vector<std::uint8_t>& v) {
    w.length(v.size());
    w.out.append(v.data(), v.size());
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::vector<T> read(Reader& r) {
    std::size_t n = r.length();
    std::vector<T> v;
    v.reserve(n < 1024 ? n : 1024);  // the count is untrusted until its elements are read
    // Growth past the reserved room follows elements actually read: a claimed count of 2147483647
    // with no bytes behind it reserves 1024 places, then throws at the first element that needs a
    // byte.
    for (std::size_t i = 0; i < n; ++i) v.push_back(Codec<T>::read(r));
    return v;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.length(v.size());
    for (const T& e : v) Codec<T>::write(w, e);
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::optional<T> read(Reader& r) {
    // A present 32-bit 5 reads as 01 00 00 00 05 and an absent one as the single byte 00. Other
    // tags are refused, not taken as present.
    switch (r.number<std::uint8_t>()) {
      case 0: return std::nullopt;
      case 1: return Codec<T>::read(r);
      default: throw LiftError("unexpected tag byte for Option");
    }
  }
  static void write(Writer& w, const std::optional<T>& v) {
    w.number<std::uint8_t>(v ? 1 : 0);
    if (v) Codec<T>::write(w, *v);
  }
};

template <Record T>
struct Codec<T> {
  static T read(Reader& r) {
    T v{};
    // The fold over the comma operator runs left to right, so fields are read in the order tie
    // lists them. T must be default-constructible, as its fields are assigned one by one.
    std::apply([&](auto&... f) { ((f = Codec<std::remove_cvref_t<decltype(f)>>::read(r)), ...); },
               Fields<T>::tie(v));
    return v;
  }
  static void write(Writer& w, const T& v) {
    std::apply([&](const auto&... f) { (Codec<std::remove_cvref_t<decltype(f)>>::write(w, f), ...); },
               Fields<T>::tie(v));
  }
};

template <class T>
std::int32_t read_index(Reader& r) {
  std::int32_t i = r.number<std::int32_t>();
  // Index 0 is invalid because counting starts at 1; with a count of 3, only 1, 2 and 3 pass. The
  // callers subtract 1 and rely on this range.
  if (i < 1 || i > EnumInfo<T>::count) {
    throw LiftError(fmt::format("Invalid {} enum value: {}", EnumInfo<T>::name, i));
  }
  return i;
}

template <PlainEnum T>
struct Codec<T> {
  // Relies on enumerators numbered from 0 without gaps: the one with value 0 travels as 1. Giving
  // an enumerator another value changes the wire format.
  static T read(Reader& r) { return static_cast<T>(read_index<T>(r) - 1); }
  static void write(Writer& w, T v) { w.number(static_cast<std::int32_t>(v) + 1); }
};

template <VariantEnum T>
struct Codec<T> {
  using V = decltype(T::value);
  static T read(Reader& r) {
    std::int32_t i = read_index<T>(r);
    return read_alt(r, i - 1, std::make_index_sequence<std::variant_size_v<V>>());
  }
  template <std::size_t... I>
  static T read_alt(Reader& r, std::int32_t i, std::index_sequence<I...>) {
    T out{};
    ((i == static_cast<std::int32_t>(I)
          ? void(out.value.template emplace<I>(Codec<std::variant_alternative_t<I, V>>::read(r)))
          : void()),
     ...);
    return out;
  }
  static void write(Writer& w, const T& v) {
    // The index comes from the position in the variant, so reordering the alternatives changes the
    // wire format even though this code still compiles.
    w.number(static_cast<std::int32_t>(v.value.index()) + 1);
    std::visit([&](const auto& a) { Codec<std::remove_cvref_t<decltype(a)>>::write(w, a); }, v.value);
  }
};

// Counts here and field lists below are a contract with the shell's own reader and writer, so both
// sides have to change together. For the variant types a count above the real number would let
// read_index pass an index that selects no alternative.
VQ_ENUM(TriggerEvent, 4)
VQ_ENUM(SessionState, 3)
VQ_ENUM(RecordingMode, 2)
VQ_ENUM(NotificationLevel, 3)
VQ_ENUM(SttProviderKind, 2)
VQ_ENUM(InjectionResult, 3)
VQ_ENUM(VadConfig, 2)
VQ_ENUM(PolishError, 5)
VQ_ENUM(TransportError, 1)
VQ_ENUM(FfiScanError, 1)
VQ_ENUM(FfiSherpaError, 1)
VQ_ENUM(FfiVadError, 1)

VQ_RECORD(SegmentHandle, v.id)
VQ_RECORD(PendingPolish, v.handle, v.raw_text)
VQ_RECORD(FinalTranscript, v.text, v.language)
VQ_RECORD(HttpHeader, v.name, v.value)
VQ_RECORD(HttpRequest, v.url, v.method, v.headers, v.body)
VQ_RECORD(HttpResponse, v.status, v.body)
VQ_RECORD(SttConfig, v.model_dir, v.num_threads, v.provider, v.vad_config)
VQ_RECORD(SttOpts, v.language_hint, v.hotwords, v.sample_rate)
VQ_RECORD(FfiScanResult, v.file_count, v.term_count, v.dict_path)
VQ_RECORD(InjectionResult::Ok)
VQ_RECORD(InjectionResult::AxFailed, v.message)
VQ_RECORD(InjectionResult::Unsupported)
VQ_RECORD(VadConfig::Silero, v.model_path, v.threshold, v.min_silence_duration, v.min_speech_duration, v.max_speech_duration)
VQ_RECORD(VadConfig::TenVad, v.model_path, v.threshold, v.min_silence_duration, v.min_speech_duration, v.max_speech_duration)
VQ_RECORD(PolishError::NoApiKey)
VQ_RECORD(PolishError::Timeout)
VQ_RECORD(PolishError::HttpError, v.status, v.message)
VQ_RECORD(PolishError::ParseError, v.message)
VQ_RECORD(PolishError::TransportError, v.message)
VQ_RECORD(TransportError::RequestFailed, v.message)
VQ_RECORD(FfiScanError::ScanFailed, v.message)
VQ_RECORD(FfiSherpaError::Failure, v.message)
VQ_RECORD(FfiVadError::Failure, v.message)

// A whole value from bytes: every byte must be used.
template <class T>
T read_all(std::string_view bytes) {
  Reader r(bytes);
  T v = Codec<T>::read(r);
  // Leftover bytes mean that the two sides disagree about the type, even if a value could be read
  // from the front.
  r.finish();
  return v;
}

// Top-level flat forms. A string travels as its raw bytes; everything else serialised.
template <class T>
CoreBuffer lower(const T& v) {
  Writer w;
  Codec<T>::write(w, v);
  // Hands the bytes over without a copy, and the caller then owns the buffer. If write throws
  // before this, the Writer's destructor frees what was gathered.
  return w.out.release();
}
// Carries no length prefix, as the buffer knows its own: "ab" is 2 bytes here but 6 through
// Codec<std::string>. The two forms are not interchangeable.
inline CoreBuffer lower_string(std::string_view s) { return buffer_from_text(s); }

}  // namespace vq::ffi
