/*
 * Finds the webhook address, turns a report into one POST request and reads the outcome back as
 * text for the user. uploadReport() drives the work: it checks the address, has supportMessage()
 * compose the text, wraps that in JSON and lets multipartBody() join it with the optional zip. The
 * boundary must be the same string in the Content-Type header and in the body. No state is kept
 * between calls except the table of spaces that trimSpacesAndTabs() builds once.
 */
#include "Vocalquill/Support/support_report.hpp"

#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "Vocalquill/Platform/Common/url_text.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp {

// A stored setting wins over the environment variable, and an empty string in either place counts
// as not set.
std::optional<std::string> reportWebhookURL(const Defaults& defaults) {
  if (auto stored = settings::read(defaults, settings::reportWebhookURL); !stored.empty()) {
    return stored;
  }
  const char* value = std::getenv(std::string(kReportWebhookEnvironment).c_str());
  if (value != nullptr && *value != '\0') return std::string(value);
  return std::nullopt;
}

// Dashes go in before digits 8, 12, 16 and 20, which gives the 8-4-4-4-12 grouping. With the
// prefix the result is 47 characters, within the 70 that multipart allows for a boundary.
std::string makeReportBoundary() {
  std::random_device device;
  std::uniform_int_distribution<int> nibble(0, 15);
  std::string uuid;
  for (int i = 0; i < 32; ++i) {
    int value = nibble(device);
    if (i == 12) value = 4;                // version 4
    // Keeps the two low random bits and forces the top bits to 10, so the digit is 8, 9, A or B: a
    // draw of 13 becomes 8 | 1 = 9.
    if (i == 16) value = 8 | (value & 3);  // RFC 4122 variant
    if (i == 8 || i == 12 || i == 16 || i == 20) uuid += '-';
    uuid += "0123456789ABCDEF"[value];
  }
  return "Vocalquill-" + uuid;
}

std::string supportMessage(const std::string& email, const std::string& description,
                           const AppBundleInfo& app, const std::string& osVersion) {
  return "\U0001F4EE **New Support Report**\n**Email:** " + email + "\n**App:** v" +
         versionText(app.shortVersion) + " (build " + versionText(app.version) + ")\n**OS:** " +
         osVersion + "\n\n**Description:**\n" + description;
}

std::string multipartBody(const std::string& boundary, const std::string& payloadJson,
                          const std::optional<SupportAttachment>& attachment) {
  std::string body;
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"payload_json\"\r\n";
  body += "Content-Type: application/json\r\n\r\n";
  body += payloadJson + "\r\n";
  if (attachment) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"files[0]\"; filename=\"" +
            attachment->fileName + "\"\r\n";
    body += "Content-Type: application/zip\r\n\r\n";
    // Appended by size, so zero bytes inside the zip survive.
    body += attachment->bytes;
    body += "\r\n";
  }
  // The two dashes after the boundary mark the end of the whole body; without them a parser would
  // wait for another part.
  body += "--" + boundary + "--\r\n";
  return body;
}

std::optional<std::string> uploadReport(Http& http, const std::optional<std::string>& webhookURL,
                                        const SupportReport& report, const AppBundleInfo& app,
                                        const std::string& osVersion, const std::string& boundary) {
  if (!webhookURL || !isParsableUrl(*webhookURL)) {
    Logger::general().error("SupportReport: no report address configured");
    return "Reporting is not set up in this build: no report address is configured.";
  }
  const std::string message = supportMessage(report.email, report.description, app, osVersion);
  // With the replace handler, invalid UTF-8 in the user's text becomes U+FFFD; the default handler
  // would throw from dump().
  const std::string payload = nlohmann::json{{"content", message}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  HttpExchange exchange;
  exchange.url = *webhookURL;
  exchange.method = "POST";
  exchange.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
  exchange.body = multipartBody(boundary, payload, report.attachment);
  exchange.connectTimeout = std::chrono::seconds(60);
  exchange.noProgressTimeout = std::chrono::seconds(60);
  HttpOutcome outcome = http.perform(exchange);
  if (outcome.error) {
    Logger::general().error("SupportReport: upload failed");
    // The transport's text may name the address, whose path holds the webhook's token.
    std::string text = *outcome.error;
    if (auto at = text.find(*webhookURL); at != std::string::npos) {
      text.replace(at, webhookURL->size(), "the report service");
    }
    // Runs after the replacement above, so a text that named the exact address once keeps its
    // useful remainder, and one that still shows such a path is dropped whole.
    if (text.find("/api/") != std::string::npos) text = "Network error.";
    return "Could not reach the report service. " + text;
  }
  if (outcome.status >= 200 && outcome.status <= 299) {
    Logger::general().info("SupportReport: submitted status={}", outcome.status);
    return std::nullopt;
  }
  Logger::general().error("SupportReport: refused status={}", outcome.status);
  return fmt::format("Discord returned HTTP {}", outcome.status);
}

std::string trimSpacesAndTabs(const std::string& text) {
  // U+0020, U+00A0, U+1680, U+2000–U+200A, U+202F, U+205F, U+3000 and the tab.
  auto spaceAt = [&](std::size_t at, bool fromEnd) -> std::size_t {
    static const std::vector<std::string> spaces = [] {
      std::vector<std::string> out = {"\t", " ", "\u00A0", "\u1680", "\u202F", "\u205F", "\u3000"};
      // Encodes U+2000 to U+200A as three UTF-8 bytes each: 0x2003 gives E2 80 83.
      for (char32_t c = 0x2000; c <= 0x200A; ++c) {
        std::string s;
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
        out.push_back(s);
      }
      return out;
    }();
    for (const auto& space : spaces) {
      if (!fromEnd && text.compare(at, space.size(), space) == 0) return space.size();
      // The size check comes first because `at - space.size()` is unsigned and would wrap around
      // near the start of the text.
      if (fromEnd && at >= space.size() &&
          text.compare(at - space.size(), space.size(), space) == 0) {
        return space.size();
      }
    }
    return 0;
  };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    std::size_t n = spaceAt(begin, false);
    if (n == 0) break;
    begin += n;
  }
  // Stops at `begin`, so a text of nothing but spaces ends up empty.
  while (end > begin) {
    std::size_t n = spaceAt(end, true);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vqapp
