#pragma once

// OpenAI-style chat completions, spoken by OpenAI and, at their own endpoints, Zhipu, Qwen and
// MiniMax: request builders and the answer reader. Pure functions.

#include <string>
#include <string_view>
#include <vector>

#include "core/shared-types/result.hpp"
#include "core/shared-types/types.hpp"

namespace vq::llm::openai {

// The public API's origin; the dispatch passes the configured one.
inline constexpr std::string_view kDefaultOrigin = "https://api.openai.com";

struct PolishRequestArgs {
  std::string_view prompt;
  std::string_view model;
  std::string_view api_key;
  std::string_view origin;  // the request goes to {origin}/v1/chat/completions
};

struct PolishRequestWithBaseArgs {
  std::string_view prompt;
  std::string_view model;
  std::string_view api_key;
  std::string_view endpoint_url;  // used whole
};

struct VerifyRequestArgs {
  std::string_view api_key;
  std::string_view model;
  std::string_view origin;
};

struct VerifyRequestWithBaseArgs {
  std::string_view api_key;
  std::string_view model;
  std::string_view endpoint_url;
};

struct ListModelsArgs {
  std::string_view api_key;
  std::string_view origin;  // {origin}/v1/models
};

struct ListModelsWithBaseArgs {
  std::string_view api_key;
  std::string_view models_url;  // used whole
};

// "Authorization: Bearer {key}", then "Content-Type: application/json". A key holding CR or
// LF would split the header: that header is left out, and the provider refuses the request.
std::vector<HttpHeader> build_headers(std::string_view api_key);

HttpRequest build_polish_request(const PolishRequestArgs& args);
HttpRequest build_polish_request_with_base(const PolishRequestWithBaseArgs& args);
// The polishing request for the prompt "test".
HttpRequest build_verify_request(const VerifyRequestArgs& args);
HttpRequest build_verify_request_with_base(const VerifyRequestWithBaseArgs& args);

// The first choice's content, trimmed, or why there is none.
Result<std::string, PolishError> parse_polish_response(const HttpResponse& response);

HttpRequest build_list_models_request(const ListModelsArgs& args);
HttpRequest build_list_models_request_with_base(const ListModelsWithBaseArgs& args);
// Chat model ids only ("gpt-", "o1-", "o3-", "chatgpt-").
Result<std::vector<std::string>, PolishError> parse_list_models_response(
    const HttpResponse& response);
Result<std::vector<std::string>, PolishError> parse_list_models_response_unfiltered(
    const HttpResponse& response);

}  // namespace vq::llm::openai
