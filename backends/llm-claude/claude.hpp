#pragma once

// The Claude messages API: request builders and the answer reader. Pure functions.

#include <string>
#include <string_view>
#include <vector>

#include "core/shared-types/result.hpp"
#include "core/shared-types/types.hpp"

namespace vq::llm::claude {

// The public API's origin; the dispatch passes the configured one.
inline constexpr std::string_view kDefaultOrigin = "https://api.anthropic.com";
inline constexpr std::string_view kApiVersion = "2023-06-01";

struct PolishRequestArgs {
  std::string_view prompt;
  std::string_view model;
  std::string_view api_key;
  std::string_view origin;  // the request goes to {origin}/v1/messages
};

struct VerifyRequestArgs {
  std::string_view api_key;
  std::string_view model;
  std::string_view origin;
};

struct ListModelsArgs {
  std::string_view api_key;
  std::string_view origin;  // {origin}/v1/models
};

// "x-api-key: {key}", "anthropic-version: 2023-06-01", "Content-Type: application/json". A key
// holding CR or LF would split the header: that header is left out, and the provider refuses
// the request.
std::vector<HttpHeader> build_headers(std::string_view api_key);

HttpRequest build_polish_request(const PolishRequestArgs& args);
// The polishing request for the prompt "test".
HttpRequest build_verify_request(const VerifyRequestArgs& args);

// The first "text" block's text, trimmed, or why there is none.
Result<std::string, PolishError> parse_polish_response(const HttpResponse& response);

HttpRequest build_list_models_request(const ListModelsArgs& args);
// Ids that start with "claude-".
Result<std::vector<std::string>, PolishError> parse_list_models_response(
    const HttpResponse& response);

}  // namespace vq::llm::claude
