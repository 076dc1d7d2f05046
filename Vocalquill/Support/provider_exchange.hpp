#pragma once

// What every request of the settings window to an LLM provider shares: its time limit, the
// check that a key can travel in a header, and the log-safe forms of what comes back.

#include <chrono>
#include <string>
#include <string_view>

#include "Vocalquill/Platform/http.hpp"

namespace vqapp {

inline constexpr std::chrono::seconds kProviderRequestTimeout{60};
inline constexpr std::size_t kBodyExcerptBytes = 500;
inline constexpr std::string_view kRedacted = "<redacted>";

// A GET (or `method`) of `url` with the 60-second limit on connecting and on silence.
HttpExchange providerExchange(std::string url, std::string method = "GET");

// Whether `value` can be a header value as it stands: no control character but tab, so a key
// cannot end the header line and write one of its own.
bool isSendableHeaderValue(std::string_view value);

// `text` with every part that looks like `secret` replaced by "<redacted>": each occurrence of
// the secret or its percent-encoded form, and each word sharing four consecutive characters
// with it (providers echo keys masked, "sk-pr****1234").
std::string scrubSecret(std::string_view text, std::string_view secret);

// The first 500 bytes of a response body as text for the log: empty when they are not valid
// UTF-8 (a cut inside a character included), scrubbed of `secret` as above. A word that runs
// on past the cut is judged whole.
std::string bodyExcerpt(std::string_view body, std::string_view secret);

}  // namespace vqapp
