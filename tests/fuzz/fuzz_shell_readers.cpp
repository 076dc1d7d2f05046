// Feeds arbitrary bytes to the shell's readers of outside data: JSON answers and files (hub
// listings, model lists, the dictionary file, settings) and the diagnostic bundle's redaction and
// log-store reading. Every reader must end without a crash, a leak or an exception; on short
// inputs the bundle's hand-written matchers must also agree with the regular expressions that
// define what they match.
//
// Built and run by `make fuzz` beside fuzz_ffi_exports (see the Makefile).

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Vocalquill/Platform/Common/json_document.hpp"
#include "Vocalquill/Services/listing_readers.hpp"
#include "Vocalquill/Support/bundle_text.hpp"

namespace {

using namespace vqapp;
using namespace vqapp::SupportBundleService;

// Longer inputs are left to the readers alone: std::regex recurses once per character.
constexpr std::size_t kRegexCheckLimit = 256;

const std::regex& secretKeyName() {
  static const std::regex pattern(
      "api[_-]?key|secret|token|password|auth|credential|bearer|cookie|session|webhook|private",
      std::regex::icase);
  return pattern;
}

const std::regex& possibleKey() {
  static const std::regex pattern("^[A-Za-z0-9_\\-]{20,}$");
  return pattern;
}

const std::regex& urlKeyParameter() {
  static const std::regex pattern(
      "([?&#;](?:[A-Za-z0-9_.\\-]*)(?:key|secret|token|password|auth|sig|credential)"
      "(?:[A-Za-z0-9_.\\-]*)=)[^&#;\\s]*",
      std::regex::icase);
  return pattern;
}

const std::regex& logLine() {
  static const std::regex pattern(
      "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,9}))?Z (\\S+) "
      "\\[([^\\]]*)\\] ([A-Za-z]+): ?(.*)$");
  return pattern;
}

void require(bool holds) {
  if (!holds) std::abort();
}

void readOutsideJson(std::string_view text) {
  readHubListing(text);
  readGeminiModelNames(text);
  readModelIds(text);
  readScannedTermsText(text);
  // The three readings agree, and a reason never carries the text's own bytes (the library's
  // words are ASCII; what it quotes of the text need not be).
  const auto document = readJsonDocument(text);
  const auto checked = checkJsonDocument(text);
  const bool read = std::holds_alternative<nlohmann::json>(document);
  require(read == readJson(text).has_value());
  require(read == std::holds_alternative<nlohmann::json::value_t>(checked));
  if (read) {
    require(std::get<nlohmann::json>(document).type() ==
            std::get<nlohmann::json::value_t>(checked));
  } else {
    const auto& error = std::get<JsonReadError>(document);
    require(error.describe() == std::get<JsonReadError>(checked).describe());
    for (char c : error.what) require(static_cast<unsigned char>(c) < 0x80);
  }
  if (auto settings = readJson(text)) {
    const std::string redacted = redactedSettingsJSON(*settings, "/home/ada");
    // What the bundle writes is itself one JSON document.
    require(readJson(redacted).has_value());
  }
}

void redactValue(std::string_view input) {
  // The first line is the key, the rest the value.
  const std::size_t cut = input.find('\n');
  const std::string key(input.substr(0, cut));
  const std::string value(cut == std::string_view::npos ? std::string_view()
                                                        : input.substr(cut + 1));
  redactSettingValue(key, value, "/home/ada");
  if (input.size() > kRegexCheckLimit) return;
  require(isSecretKeyName(key) == std::regex_search(key, secretKeyName()));
  require(looksLikeKey(value) == std::regex_match(value, possibleKey()));
  require(redactUrlKeyParameters(value) ==
          std::regex_replace(value, urlKeyParameter(), "$1[REDACTED]"));
}

void readLogStore(std::string_view text) {
  recentLogFromStore({std::string(text)}, std::chrono::system_clock::from_time_t(1772600767));
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.size() > kRegexCheckLimit) continue;
    std::smatch m;
    const bool matches = std::regex_match(line, m, logLine());
    const auto parsed = parseLogLine(line);
    require(matches == parsed.has_value());
    if (matches) {
      require(parsed->subsystem == m[8].str() && parsed->category == m[9].str() &&
              parsed->level == m[10].str() && parsed->message == m[11].str());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      readOutsideJson(text);
      break;
    case 1:
      redactValue(text);
      break;
    default:
      readLogStore(text);
      break;
  }
  return 0;
}
