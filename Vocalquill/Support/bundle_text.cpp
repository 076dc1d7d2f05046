/*
 * Redacts stored settings into JSON text and rebuilds a recent log from the texts of log files.
 * For settings, redactSettingValue walks the tree and judges each value first by its key's name,
 * then by its content. For the log, recentLogFromStore cuts the files into lines, has parseLogLine
 * read each one through a LineCursor, joins continuation lines to their entry and then filters by
 * subsystem and age. Parsing and letter case work on plain ASCII, independent of the locale, and
 * no state outlives a call.
 */
#include "Vocalquill/Support/bundle_text.hpp"

#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "Vocalquill/Platform/log.hpp"

namespace vqapp::SupportBundleService {
namespace {

using Clock = std::chrono::system_clock;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

// The words must be in lower case, as the text is. They match anywhere inside it, so "author"
// counts as holding "auth".
bool containsAny(std::string_view lowered, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (lowered.find(word) != std::string_view::npos) return true;
  }
  return false;
}

bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The characters of a URL parameter's name.
bool isNameChar(char c) { return isKeyChar(c) || c == '.'; }

bool startsParameter(char c) { return c == '?' || c == '&' || c == '#' || c == ';'; }

// White space of the classic locale.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool endsValue(char c) { return c == '&' || c == '#' || c == ';' || isSpace(c); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads the line from left to right; each step either takes what it expects or fails.
class LineCursor {
 public:
  explicit LineCursor(std::string_view line) : line_(line) {}
  bool atEnd() const { return pos_ == line_.size(); }
  char peek() const { return atEnd() ? '\0' : line_[pos_]; }
  // On a mismatch the position stays where it was, which lets a caller try an optional character
  // and go on.
  bool take(char expected) {
    if (atEnd() || line_[pos_] != expected) return false;
    ++pos_;
    return true;
  }
  // Exactly `count` digits, as a number.
  std::optional<int> digits(std::size_t count) {
    // The callers ask for two or four digits; ten or more could overflow the int.
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (atEnd() || !isDigit(line_[pos_])) return std::nullopt;
      value = value * 10 + (line_[pos_++] - '0');
    }
    return value;
  }
  // The longest run of characters that satisfy `accepts`.
  template <class Accepts>
  std::string_view run(Accepts accepts) {
    // The run may be empty and that is no failure here; callers that need at least one character
    // test for it.
    const std::size_t start = pos_;
    while (!atEnd() && accepts(line_[pos_])) ++pos_;
    return line_.substr(start, pos_ - start);
  }
  std::string_view rest() {
    std::string_view tail = line_.substr(pos_);
    pos_ = line_.size();
    return tail;
  }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
};

char levelLetter(std::string_view level) {
  if (level == "debug") return 'D';
  if (level == "info") return 'I';
  if (level == "notice" || level == "default") return 'N';
  if (level == "error") return 'E';
  if (level == "fault") return 'F';
  return '?';
}

}  // namespace

bool isSecretKeyName(std::string_view key) {
  return containsAny(lowerAscii(key),
                     {"apikey", "api_key", "api-key", "secret", "token", "password", "auth",
                      "credential", "bearer", "cookie", "session", "webhook", "private"});
}

bool looksLikeKey(std::string_view text) {
  if (text.size() < 20) return false;
  for (char c : text) {
    if (!isKeyChar(c)) return false;
  }
  return true;
}

std::string redactUrlKeyParameters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;  // text before this is in `out`
  std::size_t at = 0;
  while (at < text.size()) {
    if (!startsParameter(text[at])) {
      ++at;
      continue;
    }
    // A name is the run of name characters after the separator; it counts when "=" follows.
    std::size_t nameEnd = at + 1;
    while (nameEnd < text.size() && isNameChar(text[nameEnd])) ++nameEnd;
    const std::string name = lowerAscii(text.substr(at + 1, nameEnd - at - 1));
    const bool secret =
        nameEnd < text.size() && text[nameEnd] == '=' &&
        containsAny(name, {"key", "secret", "token", "password", "auth", "sig", "credential"});
    if (!secret) {
      // No separator stands inside the name, so the next candidate is where the name ends.
      at = nameEnd;
      continue;
    }
    std::size_t valueEnd = nameEnd + 1;
    while (valueEnd < text.size() && !endsValue(text[valueEnd])) ++valueEnd;
    out.append(text.substr(copied, nameEnd + 1 - copied));
    out += "[REDACTED]";
    // In "?key=abc&x=1" the name ends at 4 and the value at 8: "?key=" and the marker are written,
    // and copying resumes at 8. The scan stays on the "&" rather than passing it, because it also
    // starts the next parameter.
    copied = valueEnd;
    at = valueEnd;
  }
  out.append(text.substr(copied));
  return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would be found at every position without moving `copied` forward, and the loop
  // below would never end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, copied)) {
    out.append(text.substr(copied, at - copied));
    out.append(to);
    // The search goes on behind the match in the source, so the replacement is not searched again:
    // "aaa" with "aa" replaced by "b" gives "ba".
    copied = at + from.size();
  }
  out.append(text.substr(copied));
  return out;
}

nlohmann::json redactSettingValue(const std::string& key, const nlohmann::json& value,
                                  const std::string& homePath) {
  // The name is tested before the type, so a secret key hides its whole value, even an object or
  // array.
  if (isSecretKeyName(key)) return "[REDACTED]";
  // Only the size of binary data is written, not its bytes; 4096 bytes still count as data, 4097
  // as elided.
  if (value.is_binary()) {
    const auto size = value.get_binary().size();
    return size <= 4096 ? fmt::format("[data: {} bytes]", size)
                        : fmt::format("[elided: {} bytes]", size);
  }
  if (value.is_string()) {
    // The home path is shortened first, so both steps below see the text with "~". A string that
    // looks like a key as a whole is replaced whole; otherwise just its URL parameters are
    // redacted.
    std::string text = replaceAll(*value.get_ptr<const std::string*>(), homePath, "~");
    if (looksLikeKey(text)) return "[REDACTED:possible-key]";
    return redactUrlKeyParameters(text);
  }
  // Settings are read with a bounded depth, so this recursion is bounded too.
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    // Elements have no name of their own and are handled under the array's key.
    for (const auto& element : value) out.push_back(redactSettingValue(key, element, homePath));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [childKey, child] : value.items()) {
      out[childKey] = redactSettingValue(childKey, child, homePath);
    }
    return out;
  }
  // Numbers, booleans and null are kept as they are.
  return value;
}

std::string redactedSettingsJSON(const nlohmann::json& settings, const std::string& homePath) {
  if (!settings.is_object()) return "{}\n";
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : settings.items()) {
    out[key] = redactSettingValue(key, value, homePath);
  }
  try {
    // The replace handler puts U+FFFD in place of invalid UTF-8, on which the default handler
    // would throw.
    return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return "{}\n";
  }
}

std::optional<LogLine> parseLogLine(std::string_view line) {
  LineCursor in(line);
  std::tm tm{};
  auto year = in.digits(4);
  if (!year || !in.take('-')) return std::nullopt;
  auto month = in.digits(2);
  if (!month || !in.take('-')) return std::nullopt;
  auto day = in.digits(2);
  if (!day || !in.take('T')) return std::nullopt;
  auto hour = in.digits(2);
  if (!hour || !in.take(':')) return std::nullopt;
  auto minute = in.digits(2);
  if (!minute || !in.take(':')) return std::nullopt;
  auto second = in.digits(2);
  if (!second) return std::nullopt;
  int millis = 0;
  if (in.take('.')) {
    std::string_view fraction = in.run(isDigit);
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
    // Takes three digits, filling up with zeros and cutting off the rest: ".5" goes 5, 50, 500 and
    // ".123456" gives 123.
    for (std::size_t i = 0; i < 3; ++i) {
      millis = millis * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    }
  }
  if (!in.take('Z') || !in.take(' ')) return std::nullopt;
  std::string_view subsystem = in.run([](char c) { return !isSpace(c); });
  if (subsystem.empty() || !in.take(' ') || !in.take('[')) return std::nullopt;
  std::string_view category = in.run([](char c) { return c != ']'; });
  if (!in.take(']') || !in.take(' ')) return std::nullopt;
  std::string_view level = in.run(isLetter);
  if (level.empty() || !in.take(':')) return std::nullopt;
  // The space is optional and the result ignored on purpose, so an entry with an empty message
  // still parses.
  in.take(' ');
  std::string_view message = in.rest();
  if (message.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;

  // std::tm counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2.
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  // timegm reads the fields as UTC, matching the "Z" of the line; mktime would apply the local
  // time zone.
  return LogLine{Clock::from_time_t(::timegm(&tm)) + std::chrono::milliseconds(millis),
                 std::string(subsystem), std::string(category), std::string(level),
                 std::string(message)};
}

std::string recentLogFromStore(const std::vector<std::string>& files, Clock::time_point now) {
  struct Item {
    Clock::time_point time;
    bool ours;
    std::string text;
  };
  // The list runs on across files, so a file that begins in the middle of a message continues the
  // last entry of the file before it. This needs the files in order of age.
  std::vector<Item> items;
  for (const std::string& file : files) {
    std::string_view rest = file;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      // A last line without a newline is still read, and a newline at the very end adds no empty
      // line.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      auto parsed = parseLogLine(line);
      if (!parsed) {
        // A line that does not start like an entry continues the message above it.
        if (!items.empty()) {
          // Puts back the line break that the splitting removed. Continuation lines before the
          // first entry have nothing to join and are dropped.
          items.back().text += '\n';
          items.back().text.append(line);
        }
        continue;
      }
      // Whole seconds are split off so that the fraction prints as exactly three digits.
      const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(parsed->time);
      const auto millis =
          std::chrono::duration_cast<std::chrono::milliseconds>(parsed->time - seconds).count();
      // Entries of other subsystems are stored as well, or their continuation lines would be
      // joined to the application's entry above them.
      items.push_back({parsed->time, parsed->subsystem == kLogSubsystem,
                       fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z {} [{}] {}", seconds, millis,
                                   levelLetter(parsed->level), parsed->category, parsed->message)});
    }
  }
  const auto since = now - std::chrono::seconds(86400);
  // These point into `items`, which must not grow from here on, since a reallocation would leave
  // them dangling.
  std::vector<const std::string*> kept;
  for (const auto& item : items) {
    // An entry exactly 24 hours old is still kept.
    if (!item.ours || item.time < since) continue;
    kept.push_back(&item.text);
    // The limit counts entries, so a message of several lines counts once.
    if (kept.size() == kMaxLogEntries) break;
  }
  std::string text =
      fmt::format("# {} entries, last 24h, subsystem {}\n", kept.size(), kLogSubsystem);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) text += '\n';
    text += *kept[i];
  }
  // With no entries the text is the header followed by one empty line.
  text += "\n";
  return text;
}

}  // namespace vqapp::SupportBundleService
