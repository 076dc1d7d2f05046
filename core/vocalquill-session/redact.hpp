#pragma once

// Error texts from the transport or a provider may quote the request URL, whose query can hold
// the API key. Before such a text reaches a log line or a notice, every URL in it is cut down to
// its scheme and host, and any literal occurrence of the key is masked.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vq::session {

// Keys shorter than this are not masked: no provider issues one, and a key of a few characters
// would mask ordinary words.
inline constexpr std::size_t kMinKeyChars = 8;

// How many characters of an error text from outside a notice or a log line shows.
inline constexpr std::size_t kMaxErrorChars = 300;

std::string redact_secrets(std::string_view text, const std::optional<std::string>& api_key);
// The same for several keys, any of which may occur; a key that holds another is masked whole,
// and occurrences that overlap (one key's tail is another's head) are masked as one.
std::string redact_secrets(std::string_view text, std::span<const std::string> api_keys);

// An error text as a notice or a log line shows it: redacted as above, cut at a character
// boundary after kMaxErrorChars characters with "…" after it, ill-formed bytes as U+FFFD. The
// cut comes after the masking, so no part of a key survives it, and the text past the cut is
// never searched for keys.
std::string error_for_display(std::string_view text, std::span<const std::string> api_keys);
std::string error_for_display(std::string_view text, const std::optional<std::string>& api_key);

}  // namespace vq::session
