// The older entry points build the same dictation prompts as the dispatch (the prompt header is
// header-only, so this library still stands alone).

#include <string>

#include "backends/llm-common/prompt.hpp"
#include "backends/llm-gemini/gemini.hpp"

namespace vq::llm::gemini {

std::string build_prompt(std::string_view raw_text) { return vq::llm::build_prompt(raw_text); }

HttpRequest build_request(std::string_view raw_text, const GeminiConfig& config) {
  return build_polish_request({.prompt = build_prompt(raw_text),
                               .model = config.model,
                               .api_key = config.api_key,
                               .origin = kDefaultOrigin});
}

HttpRequest build_request_with_terms(std::string_view raw_text,
                                     std::span<const std::string> custom_terms,
                                     const GeminiConfig& config) {
  return build_polish_request({.prompt = vq::llm::build_prompt_with_terms(raw_text, custom_terms),
                               .model = config.model,
                               .api_key = config.api_key,
                               .origin = kDefaultOrigin});
}

HttpRequest build_verify_request(std::string_view api_key) {
  return build_verify_request_with_model(
      {.api_key = api_key, .model = kDefaultModel, .origin = kDefaultOrigin});
}

}  // namespace vq::llm::gemini
