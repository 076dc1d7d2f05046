#pragma once

// The Gemini generateContent API: request builders and the answer reader. Pure functions; the
// reader's only side effect is one diagnostic line for a finish reason it does not know.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/shared-types/result.hpp"
#include "core/shared-types/types.hpp"

namespace vq::llm::gemini {

// The public API's origin; the dispatch passes the configured one.
inline constexpr std::string_view kDefaultOrigin = "https://generativelanguage.googleapis.com";
inline constexpr std::string_view kDefaultModel = "gemini-2.5-flash-lite";

struct PolishRequestArgs {
  std::string_view prompt;
  std::string_view model;
  std::string_view api_key;
  std::string_view origin;
};

struct VerifyRequestArgs {
  std::string_view api_key;
  std::string_view model;
  std::string_view origin;
};

struct ListModelsArgs {
  std::string_view api_key;
  std::string_view origin;
};

// POST {origin}/v1beta/models/{model}:generateContent?key={api_key}. The model id and the key
// are percent-encoded; ordinary ids and keys pass unchanged.
HttpRequest build_polish_request(const PolishRequestArgs& args);

// The polishing request for the prompt "test".
HttpRequest build_verify_request_with_model(const VerifyRequestArgs& args);

// The first candidate's text, trimmed, or why there is none.
Result<std::string, PolishError> parse_response(const HttpResponse& response);
Result<std::string, PolishError> parse_polish_response(const HttpResponse& response);

// GET {origin}/v1beta/models?key={api_key}.
HttpRequest build_list_models_request(const ListModelsArgs& args);

// Ids of the models that support generateContent, without their "models/" prefix.
Result<std::vector<std::string>, PolishError> parse_list_models_response(
    const HttpResponse& response);

// Older self-contained entry points, kept for their callers outside the app. They use the
// public origin.
struct GeminiConfig {
  std::string model;
  std::string api_key;

  // The default model with this key.
  explicit GeminiConfig(std::string key) : model(kDefaultModel), api_key(std::move(key)) {}
};

std::string build_prompt(std::string_view raw_text);
HttpRequest build_request(std::string_view raw_text, const GeminiConfig& config);
HttpRequest build_request_with_terms(std::string_view raw_text,
                                     std::span<const std::string> custom_terms,
                                     const GeminiConfig& config);
// The key-check request for the default model.
HttpRequest build_verify_request(std::string_view api_key);

}  // namespace vq::llm::gemini
