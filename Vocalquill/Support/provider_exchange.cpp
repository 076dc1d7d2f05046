/*
 * Builds provider requests and turns what comes back into text fit for a log. Scrubbing runs in
 * two stages: redactionMask sets one flag per byte to hide, then applyMask copies the unmarked
 * bytes and puts a marker in place of each marked run. The mask covers only the part to be shown,
 * while the search reads the whole text, so a secret that crosses the cut of an excerpt is still
 * found.
 */
#include "Vocalquill/Support/provider_exchange.hpp"

#include <algorithm>
#include <vector>

#include "Vocalquill/Platform/Common/url_text.hpp"
#include "Vocalquill/Text/text_metrics.hpp"

namespace vqapp {
namespace {

// Characters keys are made of; anything else ends a word.
bool isWordByte(char c) {
  // A byte from 0x80 up passes neither test, so a non-ASCII character ends a word.
  auto b = static_cast<unsigned char>(c);
  if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return true;
  return std::string_view("-_.*+/=~%").find(c) != std::string_view::npos;
}

bool sharesFragment(std::string_view word, std::string_view secret) {
  // A secret shorter than four characters is looked for whole: "ab" gives a width of 2.
  std::size_t width = std::min<std::size_t>(4, secret.size());
  if (width == 0) return false;
  for (std::size_t i = 0; i + width <= secret.size(); ++i) {
    if (word.find(secret.substr(i, width)) != std::string_view::npos) return true;
  }
  return false;
}

// The bytes of text[0, limit) to redact; `text` may run on past the limit.
std::vector<bool> redactionMask(std::string_view text, std::size_t limit, std::string_view secret) {
  std::vector<bool> mask(limit, false);
  if (secret.empty()) return mask;
  auto markRange = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < std::min(to, limit); ++i) mask[i] = true;
  };
  std::string encoded = percentEncode(secret);
  for (std::string_view needle : {secret, std::string_view(encoded)}) {
    // Searching on from at + 1 also finds overlapping hits: "aa" in "aaa" marks all three bytes.
    for (auto at = text.find(needle); at != std::string_view::npos && at < limit;
         at = text.find(needle, at + 1)) {
      markRange(at, at + needle.size());
    }
  }
  for (std::size_t i = 0; i < limit;) {
    if (!isWordByte(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && isWordByte(text[end])) ++end;
    std::string_view word = text.substr(i, end - i);
    if (sharesFragment(word, secret) || sharesFragment(word, encoded)) markRange(i, end);
    i = end;
  }
  return mask;
}

std::string applyMask(std::string_view text, const std::vector<bool>& mask) {
  std::string out;
  out.reserve(mask.size());
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (!mask[i]) {
      out.push_back(text[i]);
    } else if (i == 0 || !mask[i - 1]) {
      // Only the first byte of a run writes the marker, so touching or overlapping ranges show as
      // one.
      out.append(kRedacted);
    }
  }
  return out;
}

}  // namespace

HttpExchange providerExchange(std::string url, std::string method) {
  HttpExchange exchange;
  exchange.url = std::move(url);
  exchange.method = std::move(method);
  exchange.connectTimeout = kProviderRequestTimeout;
  exchange.noProgressTimeout = kProviderRequestTimeout;
  return exchange;
}

bool isSendableHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, UTF-8 bytes above 0x7F would be negative and fail the test below
    // without this cast.
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\t') || b == 0x7F;
  });
}

std::string scrubSecret(std::string_view text, std::string_view secret) {
  return applyMask(text, redactionMask(text, text.size(), secret));
}

std::string bodyExcerpt(std::string_view body, std::string_view secret) {
  std::size_t limit = std::min(body.size(), kBodyExcerptBytes);
  if (!isValidUtf8(body.substr(0, limit))) return {};
  return applyMask(body, redactionMask(body, limit, secret));
}

}  // namespace vqapp
