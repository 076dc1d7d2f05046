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
  // Downloads only: the most bytes the body may have (the expected size with its margin, or the
  // free space, whichever is smaller). A body announcing or reaching more ends the transfer
  // while it streams, before the excess reaches the disk. None: no bound.
  std::optional<std::uint64_t> maxBodyBytes;
};

// The size limit of an answer that is not a download, unless the application's settings say
// otherwise: far above any provider's answer, far below what would strain memory.
inline constexpr std::uint64_t kDefaultAnswerLimitBytes = 8 * 1024 * 1024;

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
  // The body announced or reached more than the exchange's `maxBodyBytes` and was stopped.
  bool exceededMaxBody = false;
};

// The error text of a download whose body went past the exchange's `maxBodyBytes`.
std::string downloadTooLargeMessage(std::uint64_t limit);

// Fraction of the final answer's body received, 0 to 1.
using DownloadProgress = std::function<void(double fraction)>;

class Http {
 public:
  virtual ~Http() = default;
  // Blocks until the exchange has ended. Safe to call from several threads at once. The answer
  // is held in memory, so its size is bounded by the implementation.
  virtual HttpOutcome perform(const HttpExchange& exchange) = 0;
  // Blocks while the body of the answer is written to `destination` (created or truncated),
  // whatever the status; the caller decides what a status means. Progress is reported on the
  // calling thread, for the final answer's body only (never a redirect's), and only while its
  // length is known. The base version performs the exchange and writes the body at the end,
  // without progress.
  virtual HttpDownloadOutcome download(const HttpExchange& exchange,
                                       const std::filesystem::path& destination,
                                       const DownloadProgress& progress);
};

}  // namespace vqapp
