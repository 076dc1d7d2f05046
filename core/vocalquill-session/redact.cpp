#include "core/vocalquill-session/redact.hpp"

#include <algorithm>
#include <vector>

#include "core/text/utf8.hpp"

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

constexpr std::string_view kMask = "<redacted>";

// The longest key that starts at `pos`, or an empty view.
std::string_view key_at(std::string_view text, std::size_t pos,
                        const std::vector<std::string_view>& keys, const bool (&starts)[256]) {
  if (!starts[static_cast<unsigned char>(text[pos])]) return {};
  for (std::string_view key : keys) {
    if (text.substr(pos).starts_with(key)) return key;
  }
  return {};
}

// One pass over `text`: at each place the longest key that starts there is replaced by the
// mask and skipped whole, so a mask is never searched again and the work is linear in what is
// read. A key that begins inside one being masked and runs past its end (a key's tail that is
// another key's head) extends the same mask, so nothing of either is left in clear. Stops, with
// "…", once `max_chars` characters are written and text remains.
std::string mask_keys(std::string_view text, std::span<const std::string> api_keys,
                      std::size_t max_chars) {
  std::vector<std::string_view> keys;
  bool starts[256] = {};
  for (const std::string& key : api_keys) {
    if (text::scalar_count(key) < kMinKeyChars) continue;
    keys.push_back(key);
    starts[static_cast<unsigned char>(key.front())] = true;
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });

  std::string out;
  std::size_t chars = 0;
  std::size_t run = 0;  // start of the text not yet copied
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    const bool starts_char = (byte & 0xC0) != 0x80;
    if (starts_char && chars >= max_chars) break;
    const std::string_view found = key_at(text, pos, keys, starts);
    if (found.empty()) {
      chars += starts_char ? 1 : 0;
      ++pos;
      continue;
    }
    std::size_t end = pos + found.size();
    for (std::size_t inner = pos + 1; inner < end; ++inner) {
      end = std::max(end, inner + key_at(text, inner, keys, starts).size());
    }
    out.append(text.substr(run, pos - run));
    out.append(kMask);
    chars += kMask.size();
    pos = end;
    run = pos;
  }
  out.append(text.substr(run, pos - run));
  if (pos < text.size()) out.append("\u2026");
  return out;
}

}  // namespace

std::string redact_secrets(std::string_view text, const std::optional<std::string>& api_key) {
  if (!api_key) return redact_secrets(text, std::span<const std::string>());
  return redact_secrets(text, std::span<const std::string>(&*api_key, 1));
}

std::string redact_secrets(std::string_view text, std::span<const std::string> api_keys) {
  return mask_keys(strip_url_tails(text), api_keys, std::string::npos);
}

std::string error_for_display(std::string_view text, std::span<const std::string> api_keys) {
  return text::sanitize(mask_keys(strip_url_tails(text), api_keys, kMaxErrorChars));
}

std::string error_for_display(std::string_view text, const std::optional<std::string>& api_key) {
  if (!api_key) return error_for_display(text, std::span<const std::string>());
  return error_for_display(text, std::span<const std::string>(&*api_key, 1));
}

}  // namespace vq::session
