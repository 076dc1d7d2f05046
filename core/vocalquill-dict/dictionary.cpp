#include "core/vocalquill-dict/dictionary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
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

namespace {

// Reads a JSON text without building it: only whether its top-level value is an object.
class ObjectCheck final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool is_object() const { return first_ == First::object; }

  bool null() override { return seen(First::other); }
  bool boolean(bool) override { return seen(First::other); }
  bool number_integer(number_integer_t) override { return seen(First::other); }
  bool number_unsigned(number_unsigned_t) override { return seen(First::other); }
  bool number_float(number_float_t, const string_t&) override { return seen(First::other); }
  bool string(string_t&) override { return seen(First::other); }
  bool binary(binary_t&) override { return seen(First::other); }
  bool start_object(std::size_t) override { return seen(First::object); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return seen(First::other); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class First { none, object, other };
  bool seen(First kind) {
    if (first_ == First::none) first_ = kind;
    return true;
  }
  First first_ = First::none;
};

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Why the file at `end`, which a save is about to replace, must stay as it is: it cannot be read,
// or it is not one JSON object (a hand edit gone wrong, someone else's file). The user's bytes are
// never written over; the application moves such a file aside and says so, and the next save
// finds the place free. A file of no bytes holds nothing to keep. The file is read through a
// buffer and never held whole: however large it is, the check holds no more than its longest
// string.
std::optional<std::string> unreadable_in_place(const std::filesystem::path& end) {
  const auto refused = [&](std::string_view why) {
    return fmt::format("{} could not be read ({}) and is not written over",
                       text::sanitize(end.filename().string()), why);
  };
  const auto system_error = [](int err) {
    return text::sanitize(std::generic_category().message(err));
  };
  // Without blocking, so that a FIFO in the dictionary's place never holds the save.
  const int fd = ::open(end.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return refused(system_error(errno));
  }
  std::unique_ptr<std::FILE, FileClose> file(::fdopen(fd, "rb"));
  if (!file) {
    const int err = errno;
    ::close(fd);
    return refused(system_error(err));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refused(system_error(errno));
  if (S_ISDIR(st.st_mode)) return refused(system_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return refused("not a regular file");
  if (st.st_size == 0) return std::nullopt;
  ObjectCheck check;
  const bool parsed =
      nlohmann::json::sax_parse(file.get(), &check, nlohmann::json::input_format_t::json,
                                /*strict=*/true, /*ignore_comments=*/false);
  if (parsed && check.is_object()) return std::nullopt;
  return refused("it is not one JSON object");
}

}  // namespace

Result<Unit, std::string> Dictionary::save(const std::filesystem::path& path) const {
  return replace_file(path, to_json(), unreadable_in_place);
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
