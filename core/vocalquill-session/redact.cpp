#include "core/vocalquill-session/redact.hpp"

#include <algorithm>
#include <vector>

namespace vq::session {

namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Where a URL written in running text ends (closing brackets included: messages often quote the
// URL in parentheses).
bool ends_url(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '`' || c == ')' || c == ']';
}

std::string strip_url_tails(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    std::size_t scheme = sep;
    while (scheme > pos && is_scheme_char(text[scheme - 1])) --scheme;
    if (scheme == sep) {
      out.append(text.substr(pos, sep + 3 - pos));
      pos = sep + 3;
      continue;
    }
    std::size_t end = sep + 3;
    while (end < text.size() && !ends_url(text[end])) ++end;
    std::string_view authority = text.substr(sep + 3, end - sep - 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    out.append(text.substr(pos, sep + 3 - pos));
    out.append(authority);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string redact_secrets(std::string_view text, const std::optional<std::string>& api_key) {
  if (!api_key) return redact_secrets(text, std::span<const std::string>());
  return redact_secrets(text, std::span<const std::string>(&*api_key, 1));
}

std::string redact_secrets(std::string_view text, std::span<const std::string> api_keys) {
  std::string out = strip_url_tails(text);
  std::vector<const std::string*> keys;
  for (const std::string& key : api_keys) {
    if (!key.empty()) keys.push_back(&key);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) {
    return a->size() > b->size();
  });
  static constexpr std::string_view kMask = "<redacted>";
  for (const std::string* key : keys) {
    for (std::size_t p = out.find(*key); p != std::string::npos;
         p = out.find(*key, p + kMask.size())) {
      out.replace(p, key->size(), kMask);
    }
  }
  return out;
}

}  // namespace vq::session
