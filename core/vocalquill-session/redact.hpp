#pragma once

// Error texts from the transport or a provider may quote the request URL, whose query can hold
// the API key. Before such a text reaches a log line or a notice, every URL in it is cut down to
// its scheme and host, and any literal occurrence of the key is masked.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vq::session {

std::string redact_secrets(std::string_view text, const std::optional<std::string>& api_key);
// The same for several keys, any of which may occur; a key that holds another is masked whole.
std::string redact_secrets(std::string_view text, std::span<const std::string> api_keys);

}  // namespace vq::session
