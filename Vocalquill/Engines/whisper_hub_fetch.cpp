#include "Vocalquill/Engines/whisper_hub_fetch.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "Vocalquill/Engines/model_files.hpp"
#include "Vocalquill/Platform/whisper.hpp"
#include "Vocalquill/Services/listing_readers.hpp"

namespace vqapp {

namespace {

// A relative path of plain components: no "..", ".", empty or absolute parts, and only
// characters that need no escaping in a URL or meaning in a file name.
bool isPlainRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-' || c == '/';
    if (!plain) return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

WhisperDownloadService::Fetch makeWhisperHubFetch(std::shared_ptr<Http> http,
                                                  ModelSources sources) {
  return [http, sources](
             const std::string& variant, const std::filesystem::path& folder,
             const WhisperDownloadService::Progress& progress) -> std::optional<std::string> {
    std::optional<LocalWhisperModel> size;
    for (auto model : kAllLocalWhisperModels) {
      if (WhisperModelStore::variantFolderName(model) == variant) size = model;
    }
    if (!size) return "Not a Whisper model variant: " + variant;
    const std::string source = sources.whisperModelRepository + "-" + std::string(rawValue(*size));
    if (!isPlainRelativePath(source)) {
      return "The Whisper model repository or variant name is not a plain path";
    }
    std::string hub = sources.whisperModelHub;
    while (!hub.empty() && hub.back() == '/') hub.pop_back();
    HttpExchange listing;
    listing.url = hub + "/api/models/" + source + "/tree/main";
    auto answer = http->perform(listing);
    if (answer.error) return "The model hub could not be reached: " + *answer.error;
    if (answer.status != 200) return fmt::format("The model hub answered {}", answer.status);
    auto entries = readHubListing(answer.body);
    if (!entries) return "The model hub's file list is not readable";
    // Only the files at the top of the repository, and only those the recogniser loads.
    std::vector<std::string> names;
    std::map<std::string, std::uint64_t> sizes;
    for (const auto& entry : *entries) {
      const std::string& path = entry.path;
      if (path.find('/') != std::string::npos || !isPlainRelativePath(path)) continue;
      sizes[path] = entry.size;
      names.push_back(path);
    }
    auto picked = pickWhisperModelFiles(names);
    if (auto* missing = std::get_if<std::string>(&picked)) {
      return "The model hub has " + *missing + " for " + variant;
    }
    const auto& files = std::get<WhisperModelFiles>(picked);
    const std::array<std::string, 3> wanted = {files.encoder, files.decoder, files.tokens};
    // A listed size is believed only when it is one the size's model could have; a missing,
    // zero or larger one (or one that is not a number) leaves the file bounded by what is left
    // of the catalog's allowance for the whole model.
    const std::uint64_t allowance = maxDownloadBytes(*size);
    std::uint64_t listedTotal = 0;
    for (const auto& name : wanted) {
      const std::uint64_t listed = sizes[name];
      if (listed == 0 || listed > allowance - listedTotal) {
        listedTotal = 0;
        break;
      }
      listedTotal += listed;
    }
    const bool allListed = listedTotal > 0;
    std::uint64_t written = 0;
    double done = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const auto& name = wanted[i];
      const std::uint64_t left = allowance - std::min(allowance, written);
      const std::uint64_t listed = sizes[name];
      // The listed size is the file's exact size: a longer body is not that file.
      const std::uint64_t expected = listed > 0 && listed <= left ? listed : left;
      const auto bound = model_files::downloadBound(expected, folder);
      if (bound.refusal) return "Download of " + name + " failed: " + *bound.refusal;
      HttpExchange get;
      get.url = hub + "/" + source + "/resolve/main/" + name;
      get.maxBodyBytes = bound.maxBytes;
      const double fileBytes = static_cast<double>(listed);
      auto report = [&](double fraction) {
        if (!progress) return;
        progress(allListed ? (done + fraction * fileBytes) / static_cast<double>(listedTotal)
                           : (static_cast<double>(i) + fraction) / wanted.size());
      };
      auto outcome = http->download(get, folder / name, report);
      if (outcome.error) {
        return "Download of " + name + " failed: " + model_files::transferFailure(outcome, bound);
      }
      if (outcome.status != 200) {
        return fmt::format("Download of {} failed: the model hub answered {}", name,
                           outcome.status);
      }
      std::error_code ec;
      const auto got = std::filesystem::file_size(folder / name, ec);
      written += ec ? expected : static_cast<std::uint64_t>(got);
      done += fileBytes;
      report(0);
    }
    if (progress) progress(1.0);
    return std::nullopt;
  };
}

}  // namespace vqapp
