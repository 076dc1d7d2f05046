#pragma once

// The dictionary file: its records, the merge of raw terms into ranked entries, and reading and
// writing the JSON form.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/shared-types/result.hpp"
#include "core/vocalquill-dict/extractor.hpp"

namespace vq::dict {

// Terms seen fewer times than this in a whole scan are not kept.
inline constexpr std::uint32_t MIN_TERM_COUNT = 3;

struct DictEntry {
  std::string term;    // the written form of the first occurrence
  std::string source;  // the source kind of the first occurrence
  std::uint32_t count = 0;
  bool operator==(const DictEntry&) const = default;
};

// Folds raw terms into entries as they come, keyed by the lower-cased term: the first raw term of
// a key gives the entry its written form and source, every later one adds to its count. A scan
// feeds it note by note instead of holding every candidate of the folder at once.
class TermMerger final : public TermSink {
 public:
  void add(std::string_view term, std::string_view source) override;
  void add(const RawTerm& raw) { add(raw.term, raw.source); }
  // The entries seen at least MIN_TERM_COUNT times, highest count first, then by term bytes.
  std::vector<DictEntry> take_ranked() &&;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<DictEntry> entries_;
  // Lower-cased term -> position in entries_; looked up by view, so a repeat allocates nothing.
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
  std::string key_;  // reused lower-casing buffer
};

struct Dictionary {
  std::uint32_t version = 1;
  std::string scanned_at;
  std::string source_path;
  std::uint32_t file_count = 0;
  std::vector<DictEntry> entries;  // highest count first, then by term bytes
  bool operator==(const Dictionary&) const = default;

  // Merges raw terms case-insensitively (the first occurrence gives the written form and the
  // source), keeps those seen at least MIN_TERM_COUNT times and ranks them; stamped with now.
  static Dictionary from_raw_terms(const std::vector<RawTerm>& raw_terms, std::string source_path,
                                   std::uint32_t file_count);
  // The same for terms already merged.
  static Dictionary from_merged(TermMerger&& merger, std::string source_path,
                                std::uint32_t file_count);

  // The pretty JSON text of the file: two-space indent, no line feed at the end.
  std::string to_json() const;
  // Reads the JSON text strictly; the error is the parser's or the reader's message.
  static Result<Dictionary, std::string> from_json(std::string_view json);

  // Replaces the file at `path` whole (file_io.hpp: a linked file stays linked), but never a file
  // there that cannot be read or is not one JSON object: that is the user's, kept as it is.
  Result<Unit, std::string> save(const std::filesystem::path& path) const;
  static Result<Dictionary, std::string> load(const std::filesystem::path& path);

  std::vector<std::string> term_list() const;
};

// RFC 3339 in UTC with "+00:00": no fraction on a whole second, else 3, 6 or 9 digits, the
// fewest that show the time exactly.
std::string format_scanned_at(std::chrono::sys_time<std::chrono::nanoseconds> t);

}  // namespace vq::dict
