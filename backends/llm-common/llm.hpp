#pragma once

// LLM polishing as the rest of the core uses it: provider choice, request builders and the
// answer reader. Pure functions: no state beyond the origins set at start-up, and no I/O beyond
// the Gemini reader's diagnostic line for a finish reason it does not know.
//
// The same strings pass through several layers in different orders, so the builders take
// named fields (designated initialisers) instead of positional strings.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backends/llm-claude/claude.hpp"
#include "backends/llm-gemini/gemini.hpp"
#include "backends/llm-openai/openai.hpp"
#include "core/shared-types/result.hpp"
#include "core/shared-types/types.hpp"

namespace vq::llm {

enum class ProviderKind { Gemini, Claude, OpenAi, Zhipu, Qwen, MiniMax };

// Exactly "claude", "openai", "zhipu", "qwen", "minimax" select those providers; any other
// text (including "gemini" and "") selects Gemini.
ProviderKind from_str(std::string_view provider_id);

// The variant name, for log lines.
const char* to_string(ProviderKind kind);

// Scheme and host of each provider's API ("https://api.openai.com"), no trailing slash. The
// defaults are the providers' public APIs.
struct ProviderOrigins {
  std::string gemini{gemini::kDefaultOrigin};
  std::string claude{claude::kDefaultOrigin};
  std::string openai{openai::kDefaultOrigin};
  std::string zhipu = "https://open.bigmodel.cn";
  std::string qwen = "https://dashscope.aliyuncs.com";
  std::string minimax = "https://api.minimax.io";
  bool operator==(const ProviderOrigins&) const = default;
};

// The origins used when a caller passes none. The shell may replace them once at start-up,
// before any request is built or any other thread runs, from its settings; they are not
// guarded for change while in use.
const ProviderOrigins& default_origins();
void set_default_origins(ProviderOrigins origins);

struct PolishArgs {
  std::string_view raw_text;
  std::span<const std::string> custom_terms;
  std::string_view model;
  std::string_view api_key;
};

struct SelectPolishArgs {
  std::string_view raw_text;
  std::string_view instructions;
  std::span<const std::string> custom_terms;
  std::string_view model;
  std::string_view api_key;
};

struct VerifyArgs {
  std::string_view api_key;
  std::string_view model;
};

HttpRequest build_polish_request(ProviderKind kind, const PolishArgs& args,
                                 const ProviderOrigins& origins = default_origins());
HttpRequest build_select_polish_request(ProviderKind kind, const SelectPolishArgs& args,
                                        const ProviderOrigins& origins = default_origins());
HttpRequest build_verify_request(ProviderKind kind, const VerifyArgs& args,
                                 const ProviderOrigins& origins = default_origins());

// The answer's text, trimmed of Unicode white space, or why there is none.
Result<std::string, PolishError> parse_polish_response(ProviderKind kind,
                                                       const HttpResponse& response);

// Model listing. Nothing in the app calls these (the settings window lists models itself);
// they complete the library for other callers.
struct ListModelsArgs {
  std::string_view api_key;
};

HttpRequest build_list_models_request(ProviderKind kind, const ListModelsArgs& args,
                                      const ProviderOrigins& origins = default_origins());
Result<std::vector<std::string>, PolishError> parse_list_models_response(
    ProviderKind kind, const HttpResponse& response);

}  // namespace vq::llm
