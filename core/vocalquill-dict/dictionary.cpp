#include "core/vocalquill-dict/dictionary.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/text/unicode.hpp"
#include "core/vocalquill-dict/file_io.hpp"

namespace vq::dict {

Dictionary Dictionary::from_raw_terms(const std::vector<RawTerm>& raw_terms,
                                      std::string source_path, std::uint32_t file_count) {
  std::vector<DictEntry> merged;
  std::unordered_map<std::string, std::size_t> index;  // lower-cased term -> merged position
  for (const RawTerm& raw : raw_terms) {
    auto [it, inserted] = index.try_emplace(text::to_lower(raw.term), merged.size());
    if (inserted) {
      merged.push_back({raw.term, raw.source, 1});
    } else {
      ++merged[it->second].count;
    }
  }
  std::erase_if(merged, [](const DictEntry& e) { return e.count < MIN_TERM_COUNT; });
  // Terms of different entries always differ, so this order is total.
  std::stable_sort(merged.begin(), merged.end(), [](const DictEntry& a, const DictEntry& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.term < b.term;
  });

  Dictionary dict;
  dict.scanned_at = format_scanned_at(std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now()));
  dict.source_path = std::move(source_path);
  dict.file_count = file_count;
  dict.entries = std::move(merged);
  return dict;
}

std::string Dictionary::to_json() const {
  nlohmann::ordered_json entries_json = nlohmann::ordered_json::array();
  for (const DictEntry& e : entries) {
    nlohmann::ordered_json entry;
    entry["term"] = e.term;
    entry["source"] = e.source;
    entry["count"] = e.count;
    entries_json.push_back(std::move(entry));
  }
  nlohmann::ordered_json doc;
  doc["version"] = version;
  doc["scanned_at"] = scanned_at;
  doc["source_path"] = source_path;
  doc["file_count"] = file_count;
  doc["entries"] = std::move(entries_json);
  // The replace handler keeps writing total even for a string that is not valid UTF-8.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<Unit, std::string> Dictionary::save(const std::filesystem::path& path) const {
  return replace_file(path, to_json());
}

Result<Dictionary, std::string> Dictionary::load(const std::filesystem::path& path) {
  auto text = read_utf8_file(path);
  if (!text) return Err{std::move(text).error()};
  return from_json(*text);
}

std::vector<std::string> Dictionary::term_list() const {
  std::vector<std::string> terms;
  terms.reserve(entries.size());
  for (const DictEntry& e : entries) terms.push_back(e.term);
  return terms;
}

std::string format_scanned_at(std::chrono::sys_time<std::chrono::nanoseconds> t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<seconds>(t - day)};
  const auto ns = (t - floor<seconds>(t)).count();
  std::string fraction;
  if (ns == 0) {
  } else if (ns % 1'000'000 == 0) {
    fraction = fmt::format(".{:03}", ns / 1'000'000);
  } else if (ns % 1'000 == 0) {
    fraction = fmt::format(".{:06}", ns / 1'000);
  } else {
    fraction = fmt::format(".{:09}", ns);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(), fraction);
}

}  // namespace vq::dict
