// Strict reading of the dictionary file: every field required and named once, exact types,
// members of other names skipped, and the array form of each record accepted as well.

#include <fmt/core.h>

#include <array>
#include <limits>
#include <string>

#include "core/text/json.hpp"
#include "core/vocalquill-dict/dictionary.hpp"

namespace vq::dict {
namespace {

namespace json = vq::text::json;
// Turns dictionary text into a Dictionary in two stages. The text is parsed into a tree of values,
// then record_fields brings each record, whichever form it has, to one fixed list of pointers that
// the typed readers take by index. The pointers lead into the parsed tree, so the tree has to
// outlive them. The first failure at any stage is passed up as the result, and no partly filled
// dictionary gets out.
template <class T>
using R = Result<T, std::string>;

// The values of a record's fields in declaration order, from an object (by name) or from an
// array of exactly that many values.
template <std::size_t N>
R<std::array<const json::Value*, N>> record_fields(const json::Value& v, std::string_view record,
                                                   const std::array<std::string_view, N>& names) {
  std::array<const json::Value*, N> out{};
  if (const auto* items = v.as_array()) {
    // In the array form position alone gives a value its meaning, so the count must match exactly:
    // ["api", "code", 3] reads as term, source and count, while two or four values are refused.
    // This also ensures that no pointer in `out` stays null.
    if (items->size() != N) {
      return Err(
          fmt::format("`{}`: expected an array of {} values, found {}", record, N, items->size()));
    }
    for (std::size_t i = 0; i < N; ++i) out[i] = &(*items)[i];
    return out;
  }
  if (v.kind() != json::Kind::Object) {
    return Err(
        fmt::format("`{}`: expected object or array, found {}", record, json::kind_name(v.kind())));
  }
  // Lookup follows `names`, not the order in the text, so with several bad fields the earliest in
  // `names` is the one reported.
  for (std::size_t i = 0; i < N; ++i) {
    auto field = json::required_field(v, names[i]);
    if (!field) return Err(std::move(field).error());
    out[i] = *field;
  }
  return out;
}

R<std::uint32_t> expect_u32(const json::Value& v, std::string_view what) {
  auto u = json::expect_u64(v, what);
  if (!u) return Err(std::move(u).error());
  // Checked before the cast, which would silently wrap: 4294967295 passes, but 4294967296 would
  // become 0.
  if (*u > std::numeric_limits<std::uint32_t>::max()) {
    return Err(fmt::format("`{}`: {} is out of range for an unsigned 32-bit integer", what, *u));
  }
  return static_cast<std::uint32_t>(*u);
}

R<DictEntry> read_entry(const json::Value& v) {
  // The order is part of the format: it defines the array form and the indexes used below, so
  // change them together.
  static constexpr std::array<std::string_view, 3> kNames = {"term", "source", "count"};
  auto fields = record_fields(v, "entry", kNames);
  if (!fields) return Err(std::move(fields).error());
  auto term = json::expect_string(*(*fields)[0], "term");
  if (!term) return Err(std::move(term).error());
  auto source = json::expect_string(*(*fields)[1], "source");
  if (!source) return Err(std::move(source).error());
  auto count = expect_u32(*(*fields)[2], "count");
  if (!count) return Err(std::move(count).error());
  return DictEntry{std::move(*term), std::move(*source), *count};
}

}  // namespace

Result<Dictionary, std::string> Dictionary::from_json(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return Err(std::move(doc).error());

  // As with an entry, these positions fix both the array form and the indexes into `f`.
  static constexpr std::array<std::string_view, 5> kNames = {"version", "scanned_at", "source_path",
                                                             "file_count", "entries"};
  auto fields = record_fields(*doc, "dictionary", kNames);
  if (!fields) return Err(std::move(fields).error());
  const auto& f = *fields;

  Dictionary dict;
  auto version = expect_u32(*f[0], "version");
  if (!version) return Err(std::move(version).error());
  auto scanned_at = json::expect_string(*f[1], "scanned_at");
  if (!scanned_at) return Err(std::move(scanned_at).error());
  auto source_path = json::expect_string(*f[2], "source_path");
  if (!source_path) return Err(std::move(source_path).error());
  auto file_count = expect_u32(*f[3], "file_count");
  if (!file_count) return Err(std::move(file_count).error());
  auto entries = json::expect_array(*f[4], "entries");
  if (!entries) return Err(std::move(entries).error());

  dict.version = *version;
  dict.scanned_at = std::move(*scanned_at);
  dict.source_path = std::move(*source_path);
  dict.file_count = *file_count;
  dict.entries.reserve((*entries)->size());
  // One bad entry rejects the whole dictionary. Entries keep their order, repeats included, and an
  // empty array is accepted.
  for (const json::Value& item : **entries) {
    auto entry = read_entry(item);
    if (!entry) return Err(std::move(entry).error());
    dict.entries.push_back(std::move(*entry));
  }
  return dict;
}

}  // namespace vq::dict
