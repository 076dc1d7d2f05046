#pragma once

// Compares a type of the core with the shell's mirror of it and lists every difference: the
// names, order and types of a record's fields (snake_case in the core, lowerCamelCase in the
// shell), the cases of an enumeration or of a record of cases, and, on each side, whether the
// codec line of a record lists exactly its fields in declaration order and the codec line of an
// enumeration its number of cases.
//
// C++20 has no reflection, so names are read from what GCC writes into __PRETTY_FUNCTION__ for
// a template argument: a type, an enumerator, or the address of a field of an object that is
// declared and never defined (only addresses are taken, at compile time). A record's fields are
// counted by aggregate initialisation and reached by structured bindings.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Binding/Wire.hpp"
#include "core/shared-types/stt_backend.hpp"
#include "core/shared-types/types.hpp"
#include "ffi/vocalquill-ffi/codec.hpp"

namespace vqapp::mirror {

// --- Names as the compiler spells them ---

template <class T>
const char* prettyOfType() {
  return __PRETTY_FUNCTION__;
}
template <auto V>
const char* prettyOfValue() {
  return __PRETTY_FUNCTION__;
}

// "const char* prettyOfType() [with T = vq::SttConfig]" -> "vq::SttConfig"; strings read
// std::string and "> >" reads ">>".
inline std::string templateArgument(std::string_view pretty) {
  const std::size_t at = pretty.find(" = ", pretty.find("[with ")) + 3;
  std::string s(pretty.substr(at, pretty.size() - at - 1));
  const std::string_view longString = "std::__cxx11::basic_string<char>";
  for (std::size_t p; (p = s.find(longString)) != std::string::npos;) {
    s.replace(p, longString.size(), "std::string");
  }
  for (std::size_t p; (p = s.find(" >")) != std::string::npos;) s.erase(p, 1);
  return s;
}

inline std::string lastComponent(std::string_view s) {
  const std::size_t at = s.rfind("::");
  return std::string(at == std::string_view::npos ? s : s.substr(at + 2));
}

template <class T>
std::string typeName() {
  return templateArgument(prettyOfType<T>());
}

inline std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// raw_text -> rawText
inline std::string lowerCamel(std::string_view snake) {
  std::string out;
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
    } else {
      out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      upper = false;
    }
  }
  return out;
}

inline std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return "(" + out + ")";
}

// The cases of an enumeration whose values are 0, 1, ...: the wire carries the value plus one.
// `contiguous` is false when an enumerator stands after a value that is none.
struct Enumerators {
  std::vector<std::string> names;
  bool contiguous = true;
};
inline constexpr std::size_t kMaxEnumerators = 64;
template <class E>
Enumerators enumeratorsOf() {
  const std::array<std::string, kMaxEnumerators> spelled =
      []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::string, kMaxEnumerators>{
        templateArgument(prettyOfValue<static_cast<E>(I)>())...};
  }
  (std::make_index_sequence<kMaxEnumerators>());
  Enumerators out;
  bool ended = false;
  for (const std::string& s : spelled) {
    const bool isEnumerator = s.front() != '(';  // a value that is none reads "(vq::E)7"
    if (isEnumerator && ended) out.contiguous = false;
    if (!isEnumerator) ended = true;
    if (isEnumerator && !ended) out.names.push_back(lastComponent(s));
  }
  return out;
}

// --- The fields of a record ---

// Converts to any type, to count the initialisers an aggregate takes. A member of record type
// takes it whole (no brace elision), so the count is the number of fields.
struct AnyField {
  template <class U>
  operator U() const;
};
template <std::size_t>
using AnyFieldAt = AnyField;
template <class T, std::size_t... I>
constexpr bool bracesTake(std::index_sequence<I...>) {
  return requires { T{AnyFieldAt<I>{}...}; };
}

inline constexpr std::size_t kMaxFields = 8;
template <class T>
constexpr std::size_t fieldCount() {
  return []<std::size_t... N>(std::index_sequence<N...>) {
    std::size_t n = 0;
    ((n = bracesTake<T>(std::make_index_sequence<N + 1>()) ? N + 1 : n), ...);
    return n;
  }
  (std::make_index_sequence<kMaxFields + 1>());
}

// The cases of a voice-activity configuration keep their fields in the parameters record they
// derive from; every other record holds its own.
template <class T>
using FieldHost = std::conditional_t<
    std::is_base_of_v<vq::VadParams, T>, vq::VadParams,
    std::conditional_t<std::is_base_of_v<vqapp::VadParams, T>, vqapp::VadParams, T>>;

// Pointers to the N fields of `v`, in declaration order.
template <std::size_t N, class T>
constexpr auto fieldPointers([[maybe_unused]] const T& v) {
  static_assert(N <= kMaxFields, "a record with more fields: add a line below");
  if constexpr (N == 0) {
    return std::tuple<>();
  } else if constexpr (N == 1) {
    const auto& [a] = v;
    return std::tuple(&a);
  } else if constexpr (N == 2) {
    const auto& [a, b] = v;
    return std::tuple(&a, &b);
  } else if constexpr (N == 3) {
    const auto& [a, b, c] = v;
    return std::tuple(&a, &b, &c);
  } else if constexpr (N == 4) {
    const auto& [a, b, c, d] = v;
    return std::tuple(&a, &b, &c, &d);
  } else if constexpr (N == 5) {
    const auto& [a, b, c, d, e] = v;
    return std::tuple(&a, &b, &c, &d, &e);
  } else if constexpr (N == 6) {
    const auto& [a, b, c, d, e, f] = v;
    return std::tuple(&a, &b, &c, &d, &e, &f);
  } else if constexpr (N == 7) {
    const auto& [a, b, c, d, e, f, g] = v;
    return std::tuple(&a, &b, &c, &d, &e, &f, &g);
  } else {
    const auto& [a, b, c, d, e, f, g, h] = v;
    return std::tuple(&a, &b, &c, &d, &e, &f, &g, &h);
  }
}

template <class T>
inline constexpr std::size_t kFields = fieldCount<FieldHost<T>>();

template <class T, std::size_t I>
using FieldType = std::remove_cvref_t<std::remove_pointer_t<std::tuple_element_t<
    I, decltype(fieldPointers<kFields<T>>(std::declval<const FieldHost<T>&>()))>>>;

// Declared, never defined: the names of its fields are read from their addresses.
template <class T>
extern const T kNeverDefined;

// "(& kNeverDefined<vq::PendingPolish>.vq::PendingPolish::raw_text)" -> "raw_text"
template <class T>
std::vector<std::string> fieldNames() {
  using H = FieldHost<T>;
  return []<std::size_t... I>(std::index_sequence<I...>) {
    std::vector<std::string> names;
    (names.push_back(lastComponent(templateArgument(
         prettyOfValue<std::get<I>(fieldPointers<kFields<T>>(kNeverDefined<H>))>()))),
     ...);
    for (std::string& n : names) n.pop_back();  // the closing parenthesis
    return names;
  }
  (std::make_index_sequence<kFields<T>>());
}

// The fields a codec line lists, named by the record's field at the same address.
template <class T, class Tied>
std::vector<std::string> listedFields(const T& v, const Tied& tied) {
  const auto addresses = [](const auto&... p) {
    return std::array<const void*, sizeof...(p)>{p...};
  };
  const auto declared =
      std::apply(addresses, fieldPointers<kFields<T>>(static_cast<const FieldHost<T>&>(v)));
  const auto listed = std::apply(
      [&](const auto&... f) { return addresses(static_cast<const void*>(&f)...); }, tied);
  const std::vector<std::string> names = fieldNames<T>();
  std::vector<std::string> out;
  for (const void* p : listed) {
    const auto at = std::find(declared.begin(), declared.end(), p);
    out.push_back(at == declared.end() ? "?" : names[at - declared.begin()]);
  }
  return out;
}

// --- Kinds of value ---

template <class T, template <class...> class Of>
inline constexpr bool kIsA = false;
template <template <class...> class Of, class... A>
inline constexpr bool kIsA<Of<A...>, Of> = true;

// A record of cases: one `value` that holds one of several records.
template <class T>
concept CaseRecord = std::is_class_v<T> && requires {
  std::variant_size<std::remove_cvref_t<decltype(T::value)>>::value;
};
template <class T>
concept FieldRecord = std::is_class_v<T> && std::is_aggregate_v<T> && !CaseRecord<T>;

// --- The comparison ---

class Comparison {
 public:
  // The core's type `C` against the shell's `S`, under the name the messages show.
  template <class C, class S>
  void type(const std::string& shown) {
    if (!seen_.insert(typeName<C>() + " ~ " + typeName<S>()).second) return;
    if constexpr (std::is_enum_v<C> && std::is_enum_v<S>) {
      enumeration<C, S>(shown);
    } else if constexpr (CaseRecord<C> && CaseRecord<S>) {
      cases<C, S>(shown);
    } else if constexpr (FieldRecord<C> && FieldRecord<S>) {
      record<C, S>(shown);
    } else {
      drift(shown + ": the core's is " + typeName<C>() + ", the shell's " + typeName<S>());
    }
  }

  const std::vector<std::string>& drifts() const { return drifts_; }

 private:
  void drift(std::string line) { drifts_.push_back(std::move(line)); }

  template <class C, class S>
  void enumeration(const std::string& shown) {
    if (!std::is_same_v<std::underlying_type_t<C>, std::underlying_type_t<S>>) {
      drift(shown + ": stored as " + typeName<std::underlying_type_t<C>>() + " in the core, " +
            typeName<std::underlying_type_t<S>>() + " in the shell");
    }
    const Enumerators core = enumeratorsOf<C>();
    const Enumerators shell = enumeratorsOf<S>();
    std::vector<std::string> expected;
    for (const std::string& n : core.names) expected.push_back(lowerFirst(n));
    if (shell.names != expected) {
      drift(shown + ": cases " + joined(core.names) + " in the core, " + joined(shell.names) +
            " in the shell");
    }
    if (!core.contiguous || !shell.contiguous) {
      drift(shown + ": the values of the cases are not 0, 1, ... on both sides");
    }
    codecCounts<C, S>(shown, core.names.size(), shell.names.size());
  }

  template <class C, class S>
  void cases(const std::string& shown) {
    using VC = std::remove_cvref_t<decltype(C::value)>;
    using VS = std::remove_cvref_t<decltype(S::value)>;
    if (kFields<C> != 1 || kFields<S> != 1) {
      drift(shown + ": holds more than its cases (only `value` crosses)");
    }
    const auto caseNames = []<class V>(std::type_identity<V>) {
      return []<std::size_t... I>(std::index_sequence<I...>) {
        return std::vector<std::string>{
            lastComponent(typeName<std::variant_alternative_t<I, V>>())...};
      }
      (std::make_index_sequence<std::variant_size_v<V>>());
    };
    const std::vector<std::string> core = caseNames(std::type_identity<VC>());
    const std::vector<std::string> shell = caseNames(std::type_identity<VS>());
    bool same = core.size() == shell.size();
    for (std::size_t i = 0; same && i < core.size(); ++i) {
      // The error enumerations keep the core's spelling; the others begin in lower case.
      same = shell[i] == core[i] || shell[i] == lowerFirst(core[i]);
    }
    if (!same) {
      drift(shown + ": cases " + joined(core) + " in the core, " + joined(shell) + " in the shell");
    }
    codecCounts<C, S>(shown, core.size(), shell.size());
    constexpr std::size_t n = std::min(std::variant_size_v<VC>, std::variant_size_v<VS>);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (type<std::variant_alternative_t<I, VC>, std::variant_alternative_t<I, VS>>(shown +
                                                                                  "::" + core[I]),
       ...);
    }
    (std::make_index_sequence<n>());
  }

  template <class C, class S>
  void codecCounts(const std::string& shown, std::size_t coreCases, std::size_t shellCases) {
    if constexpr (requires { vq::ffi::EnumInfo<C>::count; }) {
      if (static_cast<std::size_t>(vq::ffi::EnumInfo<C>::count) != coreCases) {
        drift(shown + ": the VQ_ENUM line of ffi/vocalquill-ffi/codec.hpp counts " +
              std::to_string(vq::ffi::EnumInfo<C>::count) + " cases, the core has " +
              std::to_string(coreCases));
      }
    } else {
      drift(shown + ": no VQ_ENUM line in ffi/vocalquill-ffi/codec.hpp");
    }
    if constexpr (requires { WireEnum<S>::count; }) {
      if (static_cast<std::size_t>(WireEnum<S>::count) != shellCases) {
        drift(shown + ": the VQAPP_ENUM line of Vocalquill/Binding/Wire.hpp counts " +
              std::to_string(WireEnum<S>::count) + " cases, the shell has " +
              std::to_string(shellCases));
      }
    } else {
      drift(shown + ": no VQAPP_ENUM line in Vocalquill/Binding/Wire.hpp");
    }
  }

  template <class C, class S>
  void record(const std::string& shown) {
    const std::vector<std::string> core = fieldNames<C>();
    const std::vector<std::string> shell = fieldNames<S>();
    std::vector<std::string> expected;
    for (const std::string& n : core) expected.push_back(lowerCamel(n));
    if (shell != expected) {
      drift(shown + ": fields " + joined(core) + " in the core, " + joined(shell) +
            " in the shell");
    }
    constexpr std::size_t n = std::min(kFields<C>, kFields<S>);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (field<FieldType<C, I>, FieldType<S, I>>(shown + "." + core[I]), ...);
    }
    (std::make_index_sequence<n>());

    if constexpr (vq::ffi::Record<C>) {
      const C v{};
      const std::vector<std::string> listed = listedFields(v, vq::ffi::Fields<C>::tie(v));
      if (listed != core) {
        drift(shown + ": the VQ_RECORD line of ffi/vocalquill-ffi/codec.hpp lists " +
              joined(listed) + ", the record declares " + joined(core));
      }
    } else {
      drift(shown + ": no VQ_RECORD line in ffi/vocalquill-ffi/codec.hpp");
    }
    if constexpr (WireRecord<S>) {
      const S v{};
      const std::vector<std::string> listed = listedFields(v, WireFields<S>::tie(v));
      if (listed != shell) {
        drift(shown + ": the VQAPP_RECORD line of Vocalquill/Binding/Wire.hpp lists " +
              joined(listed) + ", the record declares " + joined(shell));
      }
    } else {
      drift(shown + ": no VQAPP_RECORD line in Vocalquill/Binding/Wire.hpp");
    }
  }

  // A field's type: lists and optionals of the same, the same plain value, or a named type that
  // is compared in turn.
  template <class C, class S>
  void field(const std::string& shown) {
    if constexpr ((kIsA<C, std::optional> && kIsA<S, std::optional>) ||
                  (kIsA<C, std::vector> && kIsA<S, std::vector>)) {
      field<typename C::value_type, typename S::value_type>(shown);
    } else if constexpr ((std::is_enum_v<C> && std::is_enum_v<S>) ||
                         (CaseRecord<C> && CaseRecord<S>) || (FieldRecord<C> && FieldRecord<S>)) {
      const std::string core = lastComponent(typeName<C>());
      const std::string shell = lastComponent(typeName<S>());
      if (core != shell) {
        drift(shown + ": of type " + core + " in the core, " + shell + " in the shell");
      } else {
        type<C, S>(core);
      }
    } else if constexpr (!std::is_same_v<C, S>) {
      drift(shown + ": of type " + typeName<C>() + " in the core, " + typeName<S>() +
            " in the shell");
    }
  }

  std::vector<std::string> drifts_;
  std::set<std::string> seen_;
};

}  // namespace vqapp::mirror
