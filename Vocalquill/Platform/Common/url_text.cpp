/*
 * Works on URLs as text: cutting the query and percent-encoding go byte by byte, while finding the
 * host and testing validity rely on libcurl's URL parser, and without that library give an empty
 * host and false.
 */
#include "Vocalquill/Platform/Common/url_text.hpp"

#include <memory>

#include "Vocalquill/Platform/Common/curl_library.hpp"

namespace vqapp {
namespace {

// Uses the library unchecked: a handle exists only after the caller found the library loaded, and
// unique_ptr skips a null one.
struct UrlFree {
  void operator()(CURLU* u) const { curl::library()->url_cleanup(u); }
};

}  // namespace

std::string redactUrlQuery(std::string_view url) {
  // With neither mark present the whole text is kept; "a/b?c#d" gives "a/b".
  return std::string(url.substr(0, url.find_first_of("?#")));
}

std::string urlHost(std::string_view url) {
  // The parser takes a C string and would ignore everything after a NUL.
  if (url.empty() || url.find('\0') != std::string_view::npos) return {};
  const auto* lib = curl::library();
  if (lib == nullptr) return {};
  std::unique_ptr<CURLU, UrlFree> parsed(lib->url());
  std::string text(url);
  if (!parsed || lib->url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  if (lib->url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
    return {};
  }
  std::string out(host);
  // The parser allocated this string, so it is copied first and then released through the same
  // library.
  lib->free(host);
  return out;
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, so that bytes from 0x80 up index the table correctly: 0xC3 becomes "%C3".
    auto b = static_cast<unsigned char>(c);
    bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    if (alnum || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

bool isParsableUrl(std::string_view url) {
  if (url.empty() || url.find('\0') != std::string_view::npos) return false;
  const auto* lib = curl::library();
  if (lib == nullptr) return false;
  std::unique_ptr<CURLU, UrlFree> parsed(lib->url());
  std::string text(url);
  return parsed && lib->url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
}

}  // namespace vqapp
