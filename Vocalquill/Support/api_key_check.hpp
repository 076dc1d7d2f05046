#pragma once

// The settings window's check of an LLM provider key: one request of its own per provider (not
// through the core), any 2xx answer meaning the key is good. Blocking: run it off the main
// thread.
//
// The key and the model go out as typed, except where they would change the request: in the
// Gemini URL both are percent-encoded, and a key with a line break or another control character
// is never put into a header (the check then answers `keyNotSendable` without a request).
// Nothing the check logs carries the key: hosts only, and error texts and body excerpts
// scrubbed of anything that looks like it.

#include <string>
#include <string_view>
#include <variant>

#include "Vocalquill/Platform/http.hpp"
#include "Vocalquill/Settings/provider_origins.hpp"

namespace vqapp {

enum class CheckRefusal { unknownProvider, invalidUrl, keyNotSendable };

// The check request of `provider` (an exact, case-sensitive provider id), or why none is sent.
std::variant<HttpExchange, CheckRefusal> buildCheckRequest(const ProviderOrigins& origins,
                                                           std::string_view apiKey,
                                                           std::string_view provider,
                                                           std::string_view model);

// Sends `request` and judges the answer (status 200 to 299), logging the outcome to "ui".
// `secret` is scrubbed from whatever is logged.
bool sendCheckRequest(Http& http, const HttpExchange& request, std::string_view secret);

enum class KeyCheckResult { valid, invalid, keyNotSendable };

KeyCheckResult checkAPIKey(Http& http, const ProviderOrigins& origins, std::string_view apiKey,
                           std::string_view provider, std::string_view model);

// True exactly when the provider accepted the key.
bool verifyAPIKey(Http& http, const ProviderOrigins& origins, std::string_view apiKey,
                  std::string_view provider, std::string_view model);

}  // namespace vqapp
