#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "Vocalquill/Platform/http.hpp"

namespace vqapp {

// libcurl, one easy handle per exchange: http and https only, TLS peer and host verification
// on, redirects never followed (the answer to a redirect is returned as it came), no headers
// added beyond what HTTP itself needs. An answer larger than the answer limit fails before it
// is held whole; a compressed answer is counted after decompression, and its compressed bytes
// too, so neither a bomb nor an endless stream grows past the limit.
//
// Downloads differ on purpose: they carry no key, so they follow redirects (to http and https
// only, at most 10); the body streams to the file instead of memory, exactly as served (no
// decompression), bounded by the exchange's `maxBodyBytes`.
class CurlHttp final : public Http {
 public:
  // Read at every exchange, so a changed setting applies to the next request.
  using AnswerLimit = std::function<std::uint64_t()>;

  // With kDefaultAnswerLimitBytes.
  CurlHttp();
  explicit CurlHttp(AnswerLimit answerLimit);
  HttpOutcome perform(const HttpExchange& exchange) override;
  HttpDownloadOutcome download(const HttpExchange& exchange,
                               const std::filesystem::path& destination,
                               const DownloadProgress& progress) override;

 private:
  AnswerLimit answerLimit_;
};

}  // namespace vqapp
