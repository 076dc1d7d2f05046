#pragma once

// One HTTP exchange, performed to the end on the calling thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vqapp {

struct HttpExchange {
  std::string url;
  std::string method = "GET";
  // Sent in this order; callers dedupe names themselves.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Limits: establishing the connection, and a stretch with no byte sent or received.
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds noProgressTimeout{30000};
};

struct HttpOutcome {
  // Set when no response was obtained. The text never holds the URL's query.
  std::optional<std::string> error;
  // 0 when the answer was not HTTP.
  std::uint16_t status = 0;
  std::string body;
};

struct HttpDownloadOutcome {
  // Set when no complete response was obtained. The text never holds the URL's query.
  std::optional<std::string> error;
  // The final answer's status (after redirects); 0 when the answer was not HTTP.
  std::uint16_t status = 0;
};

// Fraction of the body received, 0 to 1.
using DownloadProgress = std::function<void(double fraction)>;

class Http {
 public:
  virtual ~Http() = default;
  // Blocks until the exchange has ended. Safe to call from several threads at once.
  virtual HttpOutcome perform(const HttpExchange& exchange) = 0;
  // Blocks while the body of the answer is written to `destination` (created or truncated),
  // whatever the status; the caller decides what a status means. Progress is reported on the
  // calling thread, and only while the total length is known. The base version performs the
  // exchange and writes the body at the end, without progress.
  virtual HttpDownloadOutcome download(const HttpExchange& exchange,
                                       const std::filesystem::path& destination,
                                       const DownloadProgress& progress);
};

// libcurl, one easy handle per exchange: http and https only, TLS peer and host verification
// on, redirects never followed (the answer to a redirect is returned as it came), no headers
// added beyond what HTTP itself needs.
//
// Downloads differ on purpose: they carry no key, so they follow redirects (to http and https
// only, at most 10), and the body streams to the file instead of memory.
class CurlHttp final : public Http {
 public:
  CurlHttp();
  HttpOutcome perform(const HttpExchange& exchange) override;
  HttpDownloadOutcome download(const HttpExchange& exchange,
                               const std::filesystem::path& destination,
                               const DownloadProgress& progress) override;
};

// Whether `url` parses as an absolute URL with a scheme.
bool isParsableUrl(std::string_view url);

// Removes the query and fragment of a URL text, for messages: the query can carry an API key.
std::string redactUrlQuery(std::string_view url);

// The host of a URL text, empty when it has none or does not parse.
std::string urlHost(std::string_view url);

// `text` with every byte outside the unreserved set (letters, digits, "-", ".", "_", "~")
// percent-encoded, so it stays one path segment or one query value whatever it holds.
std::string percentEncode(std::string_view text);

}  // namespace vqapp
