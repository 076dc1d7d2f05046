#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "Vocalquill/Platform/Common/curl_library.hpp"
#include "Vocalquill/Platform/Linux/curl_http.hpp"

namespace vqapp {
namespace {

// libcurl, once Transfer::open has found it loaded; nothing calls it before.
const curl::Library& api() { return *curl::library(); }

struct EasyFree {
  void operator()(CURL* h) const { api().easy_cleanup(h); }
};
struct MultiFree {
  void operator()(CURLM* h) const { api().multi_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { api().slist_free_all(l); }
};
struct UrlFree {
  void operator()(CURLU* u) const { api().url_cleanup(u); }
};

// An answer held in memory, never beyond its limit: the bytes come after decompression, so a
// small compressed answer that inflates without end stops here.
struct AnswerSink {
  std::string body;
  std::uint64_t limit = 0;
  bool exceeded = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<AnswerSink*>(user);
  std::size_t n = size * count;
  if (n > sink->limit - sink->body.size()) {
    sink->exceeded = true;
    return 0;  // ends the transfer with a write error
  }
  sink->body.append(data, n);
  return n;
}

curl_off_t asCurlSize(std::uint64_t bytes) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max());
  return static_cast<curl_off_t>(std::min(bytes, kMax));
}

std::string answerTooLarge(std::uint64_t limit) {
  return fmt::format("The server's answer exceeds the size limit of {} bytes.", limit);
}

bool hasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool appendLine(std::unique_ptr<curl_slist, SlistFree>& list, const std::string& line) {
  curl_slist* next = api().slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

// Strips anything of the request URL's query that an error text might echo back.
std::string scrub(std::string message, std::string_view url) {
  auto q = url.find_first_of("?#");
  if (q != std::string_view::npos && q + 1 < url.size()) {
    std::string_view query = url.substr(q);
    for (auto at = message.find(query); at != std::string::npos; at = message.find(query)) {
      message.erase(at, query.size());
    }
  }
  return message;
}

struct Driven {
  CURLcode result = CURLE_OK;
  bool timedOut = false;
  bool tooLarge = false;
};

// Driven through a multi handle so the no-progress limit is checked every few milliseconds
// rather than at curl's own one-second progress ticks. `maxReceived` bounds the bytes received
// for one answer as they came over the wire: compressed bytes, and bodies that never reach a
// write callback (a followed redirect's), which could otherwise stream without end.
Driven drive(CURLM* multi, CURL* h, std::chrono::milliseconds noProgressTimeout,
             std::uint64_t maxReceived) {
  api().multi_add_handle(multi, h);
  auto lastProgress = std::chrono::steady_clock::now();
  curl_off_t lastBytes = -1;
  Driven out;
  for (;;) {
    int running = 0;
    CURLMcode mc = api().multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      out.result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = api().multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) out.result = msg->data.result;
      }
      break;
    }
    curl_off_t up = 0, down = 0, connectedAt = 0;
    api().easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &up);
    api().easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &down);
    api().easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectedAt);
    if (down > 0 && static_cast<std::uint64_t>(down) > maxReceived) {
      out.tooLarge = true;
      break;
    }
    auto now = std::chrono::steady_clock::now();
    // Connecting has a limit of its own; the no-progress clock starts once connected.
    if (connectedAt == 0 || up + down != lastBytes) {
      lastBytes = up + down;
      lastProgress = now;
    } else if (now - lastProgress >= noProgressTimeout) {
      out.timedOut = true;
      break;
    }
    api().multi_poll(multi, nullptr, 0, 20, nullptr);
  }
  api().multi_remove_handle(multi, h);
  return out;
}

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct DownloadSink {
  std::FILE* file = nullptr;
  bool writeFailed = false;
  std::uint64_t limit = 0;
  bool tooLarge = false;
  std::uint64_t written = 0;
  // The announced length of the answer whose headers came last; -1 while unknown.
  std::int64_t contentLength = -1;
  const DownloadProgress* progress = nullptr;
  double lastFraction = -1;
};

// HTTP header names are case-insensitive.
bool sameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return sameNoCase(text.substr(0, prefix.size()), prefix);
}

// Every answer of the exchange passes here, redirects included: a status line starts the next
// answer, whose own length is what the progress of its body is measured against.
std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<DownloadSink*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (startsWithNoCase(line, "HTTP/")) {
    sink->contentLength = -1;
  } else if (startsWithNoCase(line, "Content-Length:")) {
    std::string_view value = line.substr(15);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    std::int64_t length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    sink->contentLength = ec == std::errc() && end != value.data() ? length : -1;
  }
  return n;
}

// Only the final answer's body arrives here (curl drops the body of a redirect it follows), so
// the progress it reports is that of the file being written.
std::size_t writeToFile(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<DownloadSink*>(user);
  std::size_t n = size * count;
  if (n > sink->limit - sink->written) {
    sink->tooLarge = true;
    return 0;  // ends the transfer with a write error, before the excess reaches the disk
  }
  if (std::fwrite(data, 1, n, sink->file) != n) {
    sink->writeFailed = true;
    return 0;
  }
  sink->written += n;
  if (sink->contentLength > 0 && sink->progress != nullptr && *sink->progress) {
    double fraction = std::clamp(
        static_cast<double>(sink->written) / static_cast<double>(sink->contentLength), 0.0, 1.0);
    if (fraction != sink->lastFraction) {
      sink->lastFraction = fraction;
      (*sink->progress)(fraction);
    }
  }
  return n;
}

// The handles of one exchange, and what every exchange sets on them: its URL (http and https
// only), TLS peer and host verification, no signals, the error text's buffer, the time limit of
// connecting.
struct Transfer {
  std::unique_ptr<CURLU, UrlFree> url;
  std::unique_ptr<CURL, EasyFree> easy;
  std::unique_ptr<CURLM, MultiFree> multi;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // The failure's text, or nothing when the handles are ready.
  std::optional<std::string> open(const HttpExchange& exchange) {
    // libcurl is loaded (and set up) at the first exchange, not at start.
    if (curl::library() == nullptr) return "the HTTP library (libcurl) could not be loaded";
    url.reset(api().url());
    if (!url || api().url_set(url.get(), CURLUPART_URL, exchange.url.c_str(), 0) != CURLUE_OK) {
      return "unsupported URL";
    }
    easy.reset(api().easy_init());
    multi.reset(api().multi_init());
    if (!easy || !multi) return "could not create an HTTP client";
    CURL* h = easy.get();
    api().easy_setopt(h, CURLOPT_CURLU, url.get());
    api().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    api().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    api().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    api().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api().easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    api().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(exchange.connectTimeout.count()));
    return std::nullopt;
  }

  std::string failure(CURLcode result) const {
    return errorBuffer[0] != '\0' ? errorBuffer : api().easy_strerror(result);
  }

  std::uint16_t status() const {
    long code = 0;
    api().easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    return static_cast<std::uint16_t>(std::clamp(code, 0L, 65535L));
  }
};

// Appends the caller's headers to `list` as curl takes them; the failure's text, or nothing.
std::optional<std::string> appendHeaders(std::unique_ptr<curl_slist, SlistFree>& list,
                                         const HttpExchange& exchange) {
  for (const auto& [name, value] : exchange.headers) {
    // A line break in a header would let the text write headers of its own.
    if (name.empty() || hasControl(name) || hasControl(value) ||
        name.find(':') != std::string::npos) {
      return "invalid HTTP header";
    }
    // "Name;" sends a header with an empty value; "Name: " would remove it.
    if (!appendLine(list, value.empty() ? name + ";" : name + ": " + value)) return "out of memory";
  }
  return std::nullopt;
}

}  // namespace

CurlHttp::CurlHttp() : CurlHttp(AnswerLimit{}) {}

CurlHttp::CurlHttp(AnswerLimit answerLimit) : answerLimit_(std::move(answerLimit)) {}

HttpOutcome CurlHttp::perform(const HttpExchange& exchange) {
  HttpOutcome outcome;
  auto fail = [&](std::string message) {
    outcome.error = scrub(std::move(message), exchange.url);
    return outcome;
  };

  Transfer transfer;
  if (auto refused = transfer.open(exchange)) return fail(*refused);
  if (hasControl(exchange.method)) return fail("invalid HTTP method");
  CURL* h = transfer.easy.get();

  AnswerSink sink;
  sink.limit = answerLimit_ ? answerLimit_() : kDefaultAnswerLimitBytes;
  api().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  api().easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  api().easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  // An announced length beyond the limit fails before any of the body is read.
  api().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, asCurlSize(sink.limit));
  api().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

  if (exchange.method == "GET" && exchange.body.empty()) {
    api().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (exchange.method == "HEAD" && exchange.body.empty()) {
    api().easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    api().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
    api().easy_setopt(h, CURLOPT_POSTFIELDS, exchange.body.data());
    if (exchange.method != "POST")
      api().easy_setopt(h, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
  }

  // curl would add a form Content-Type to a body and an Expect header to a large one; the
  // request goes out with the caller's headers only. A caller's header of the same name wins.
  std::unique_ptr<curl_slist, SlistFree> headers;
  auto named = [&](std::string_view name) {
    return std::any_of(exchange.headers.begin(), exchange.headers.end(),
                       [&](const auto& header) { return sameNoCase(header.first, name); });
  };
  if (auto refused = appendHeaders(headers, exchange)) return fail(*refused);
  if (!named("Content-Type") && !appendLine(headers, "Content-Type:")) return fail("out of memory");
  if (!named("Expect") && !appendLine(headers, "Expect:")) return fail("out of memory");
  api().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  auto [result, timedOut, tooLarge] =
      drive(transfer.multi.get(), h, exchange.noProgressTimeout, sink.limit);

  if (tooLarge || sink.exceeded || result == CURLE_FILESIZE_EXCEEDED) {
    return fail(answerTooLarge(sink.limit));
  }
  if (timedOut) return fail("The request timed out.");
  if (result != CURLE_OK) {
    std::string detail = transfer.failure(result);
    if (result == CURLE_OPERATION_TIMEDOUT) return fail("The request timed out. (" + detail + ")");
    return fail(detail);
  }
  outcome.status = transfer.status();
  outcome.body = std::move(sink.body);
  return outcome;
}

}  // namespace vqapp

namespace vqapp {

HttpDownloadOutcome CurlHttp::download(const HttpExchange& exchange,
                                       const std::filesystem::path& destination,
                                       const DownloadProgress& progress) {
  HttpDownloadOutcome outcome;
  auto fail = [&](std::string message) {
    outcome.error = scrub(std::move(message), exchange.url);
    return outcome;
  };
  Transfer transfer;
  if (auto refused = transfer.open(exchange)) return fail(*refused);
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(destination.c_str(), "wb"));
  if (!file) return fail("could not create the download file");

  CURL* h = transfer.easy.get();
  DownloadSink sink;
  sink.file = file.get();
  sink.limit = exchange.maxBodyBytes.value_or(std::numeric_limits<std::uint64_t>::max());
  sink.progress = &progress;
  api().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  api().easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  api().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  api().easy_setopt(h, CURLOPT_WRITEFUNCTION, writeToFile);
  api().easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  api().easy_setopt(h, CURLOPT_HEADERFUNCTION, readHeader);
  api().easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  // The file is the body as served; a Content-Encoding header does not make curl inflate it.
  api().easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (exchange.maxBodyBytes) {
    api().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, asCurlSize(*exchange.maxBodyBytes));
  }

  std::unique_ptr<curl_slist, SlistFree> headers;
  if (auto refused = appendHeaders(headers, exchange)) return fail(*refused);
  if (headers) api().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  auto [result, timedOut, tooLarge] =
      drive(transfer.multi.get(), h, exchange.noProgressTimeout, sink.limit);
  if (tooLarge || sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
    outcome.exceededMaxBody = true;
    return fail(downloadTooLargeMessage(sink.limit));
  }
  if (timedOut) return fail("The request timed out.");
  if (sink.writeFailed) return fail("could not write the downloaded file");
  if (result != CURLE_OK) return fail(transfer.failure(result));
  if (std::fflush(file.get()) != 0) return fail("could not write the downloaded file");
  outcome.status = transfer.status();
  return outcome;
}

}  // namespace vqapp
