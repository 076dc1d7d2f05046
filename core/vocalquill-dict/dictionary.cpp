#include "core/vocalquill-dict/dictionary.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/text/unicode.hpp"
#include "core/vocalquill-dict/file_io.hpp"

namespace vq::dict {

void TermMerger::add(std::string_view term, std::string_view source) {
  text::to_lower_into(term, key_);
  if (auto it = index_.find(std::string_view(key_)); it != index_.end()) {
    ++entries_[it->second].count;
    return;
  }
  index_.emplace(key_, entries_.size());
  entries_.push_back({std::string(term), std::string(source), 1});
}

std::vector<DictEntry> TermMerger::take_ranked() && {
  std::vector<DictEntry> kept = std::move(entries_);
  std::erase_if(kept, [](const DictEntry& e) { return e.count < MIN_TERM_COUNT; });
  // Terms of different entries always differ, so this order is total.
  std::stable_sort(kept.begin(), kept.end(), [](const DictEntry& a, const DictEntry& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.term < b.term;
  });
  return kept;
}

Dictionary Dictionary::from_raw_terms(const std::vector<RawTerm>& raw_terms,
                                      std::string source_path, std::uint32_t file_count) {
  TermMerger merger;
  for (const RawTerm& raw : raw_terms) merger.add(raw);
  return from_merged(std::move(merger), std::move(source_path), file_count);
}

Dictionary Dictionary::from_merged(TermMerger&& merger, std::string source_path,
                                   std::uint32_t file_count) {
  Dictionary dict;
  dict.scanned_at = format_scanned_at(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  dict.source_path = std::move(source_path);
  dict.file_count = file_count;
  dict.entries = std::move(merger).take_ranked();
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
