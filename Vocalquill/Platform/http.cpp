/*
 * Gives `Http` a download built on `perform`: the whole answer is held in memory, checked against
 * the size bound, then written out. Each failure returns early with `error` set and `status` still
 * 0.
 */
#include "Vocalquill/Platform/http.hpp"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

namespace vqapp {
namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string downloadTooLargeMessage(std::uint64_t limit) {
  return fmt::format("The download is larger than expected (more than {} bytes).", limit);
}

HttpDownloadOutcome Http::download(const HttpExchange& exchange,
                                   const std::filesystem::path& destination,
                                   const DownloadProgress&) {
  HttpDownloadOutcome outcome;
  HttpOutcome answer = perform(exchange);
  if (answer.error) {
    outcome.error = answer.error;
    return outcome;
  }
  // Checked before `fopen` truncates the destination. The bound is inclusive: with 1000, a body of
  // 1000 bytes passes and 1001 fails.
  if (exchange.maxBodyBytes && answer.body.size() > *exchange.maxBodyBytes) {
    outcome.error = downloadTooLargeMessage(*exchange.maxBodyBytes);
    outcome.exceededMaxBody = true;
    return outcome;
  }
  std::unique_ptr<std::FILE, FileClose> out(std::fopen(destination.c_str(), "wb"));
  // `fwrite` may only fill the buffer, so the flush brings out a full disk while it can still be
  // reported. An empty body passes (0 == 0) and leaves an empty file.
  if (!out ||
      std::fwrite(answer.body.data(), 1, answer.body.size(), out.get()) != answer.body.size() ||
      std::fflush(out.get()) != 0) {
    outcome.error = "could not write the downloaded file";
    return outcome;
  }
  outcome.status = answer.status;
  return outcome;
}

}  // namespace vqapp
