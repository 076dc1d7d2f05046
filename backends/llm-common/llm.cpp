/*
 * Routes each operation to one of three provider families by ProviderKind: Gemini, Claude, or
 * OpenAI, whose code also serves Zhipu, Qwen and MiniMax at their own endpoints. The two polishing
 * builders first settle the prompt and then share dispatch_polish; the verify and list builders
 * switch on the kind themselves. A response must be parsed with the same kind that built its
 * request, since nothing in it records the provider. The only shared state is the set of default
 * origins, which builders use when the caller passes none.
 */
#include "backends/llm-common/llm.hpp"

#include <utility>

#include "backends/llm-common/prompt.hpp"

namespace vq::llm {
namespace {

// A function-local static is built on first use, so it is ready even if another static's
// initialiser asks for it. The language guards that construction against threads, but not later
// assignments through the returned reference.
ProviderOrigins& origins_storage() {
  static ProviderOrigins origins;
  return origins;
}

// The OpenAI-compatible providers that have endpoints of their own.
struct CompatibleEndpoint {
  // A view into the ProviderOrigins given to compatible_endpoint, so that object must outlive this
  // one; the two paths view string literals.
  std::string_view origin;
  std::string_view chat_path;
  std::string_view models_path;
};

// Picks the origin and paths that are joined to a full URL. For Qwen, the models URL is
// origins.qwen followed by "/compatible-mode/v1/models".
CompatibleEndpoint compatible_endpoint(ProviderKind kind, const ProviderOrigins& origins) {
  switch (kind) {
    case ProviderKind::Zhipu:
      return {origins.zhipu, "/api/paas/v4/chat/completions", "/api/paas/v4/models"};
    case ProviderKind::Qwen:
      return {origins.qwen, "/compatible-mode/v1/chat/completions", "/compatible-mode/v1/models"};
    // Stands for MiniMax: callers come here only with Zhipu, Qwen or MiniMax. A new compatible
    // provider needs its own case, or it would silently be sent to MiniMax's origin.
    default:
      return {origins.minimax, "/v1/openai/chat/completions", "/v1/openai/models"};
  }
}

// Takes the finished prompt and adds nothing to it, so both polishing builders reach a provider
// the same way.
HttpRequest dispatch_polish(ProviderKind kind, std::string_view prompt, std::string_view model,
                            std::string_view api_key, const ProviderOrigins& origins) {
  switch (kind) {
    case ProviderKind::Gemini:
      return gemini::build_polish_request(
          {.prompt = prompt, .model = model, .api_key = api_key, .origin = origins.gemini});
    case ProviderKind::Claude:
      return claude::build_polish_request(
          {.prompt = prompt, .model = model, .api_key = api_key, .origin = origins.claude});
    case ProviderKind::OpenAi:
      return openai::build_polish_request(
          {.prompt = prompt, .model = model, .api_key = api_key, .origin = origins.openai});
    case ProviderKind::Zhipu:
    case ProviderKind::Qwen:
    case ProviderKind::MiniMax: {
      CompatibleEndpoint endpoint = compatible_endpoint(kind, origins);
      // Origin and path are joined without a separator: the path brings the leading slash, so the
      // origin must not end in one.
      std::string url = std::string(endpoint.origin) + std::string(endpoint.chat_path);
      return openai::build_polish_request_with_base(
          {.prompt = prompt, .model = model, .api_key = api_key, .endpoint_url = url});
    }
  }
  // Reached only by a value outside the enum. The switch has no default, which lets compilers warn
  // when a new ProviderKind lacks a case here; the result would be an empty request.
  return {};
}

}  // namespace

// The match is case-sensitive: "Claude" gives Gemini, just as an unknown id does.
ProviderKind from_str(std::string_view provider_id) {
  if (provider_id == "claude") return ProviderKind::Claude;
  if (provider_id == "openai") return ProviderKind::OpenAi;
  if (provider_id == "zhipu") return ProviderKind::Zhipu;
  if (provider_id == "qwen") return ProviderKind::Qwen;
  if (provider_id == "minimax") return ProviderKind::MiniMax;
  return ProviderKind::Gemini;
}

// Not the inverse of from_str: "OpenAi" from here would be read back there as Gemini, so these
// names must not be stored as provider ids.
const char* to_string(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::Gemini:
      return "Gemini";
    case ProviderKind::Claude:
      return "Claude";
    case ProviderKind::OpenAi:
      return "OpenAi";
    case ProviderKind::Zhipu:
      return "Zhipu";
    case ProviderKind::Qwen:
      return "Qwen";
    case ProviderKind::MiniMax:
      return "MiniMax";
  }
  return "Gemini";
}

const ProviderOrigins& default_origins() { return origins_storage(); }

// Assigns into the one shared object, so references from default_origins() see the new values,
// while views taken earlier into its strings must no longer be used.
void set_default_origins(ProviderOrigins origins) { origins_storage() = std::move(origins); }

HttpRequest build_polish_request(ProviderKind kind, const PolishArgs& args,
                                 const ProviderOrigins& origins) {
  // The prompt is a local that dispatch_polish only views, so it has to live until that call
  // returns.
  std::string prompt = build_prompt_with_terms(args.raw_text, args.custom_terms);
  return dispatch_polish(kind, prompt, args.model, args.api_key, origins);
}

// With instructions such as "shorten", the custom terms are not passed on at all; with "" this
// builds the same prompt as build_polish_request. Only a zero-length string counts as empty, so a
// single space takes the instructions path.
HttpRequest build_select_polish_request(ProviderKind kind, const SelectPolishArgs& args,
                                        const ProviderOrigins& origins) {
  // Unlike build_select_polish_prompt, empty instructions keep the custom terms here.
  std::string prompt = args.instructions.empty()
                           ? build_prompt_with_terms(args.raw_text, args.custom_terms)
                           : build_select_polish_prompt(
                                 {.raw_text = args.raw_text, .instructions = args.instructions});
  return dispatch_polish(kind, prompt, args.model, args.api_key, origins);
}

// Compatible providers are verified at their chat path, the one polishing uses, so the check
// exercises the same endpoint.
HttpRequest build_verify_request(ProviderKind kind, const VerifyArgs& args,
                                 const ProviderOrigins& origins) {
  switch (kind) {
    case ProviderKind::Gemini:
      return gemini::build_verify_request_with_model(
          {.api_key = args.api_key, .model = args.model, .origin = origins.gemini});
    case ProviderKind::Claude:
      return claude::build_verify_request(
          {.api_key = args.api_key, .model = args.model, .origin = origins.claude});
    case ProviderKind::OpenAi:
      return openai::build_verify_request(
          {.api_key = args.api_key, .model = args.model, .origin = origins.openai});
    case ProviderKind::Zhipu:
    case ProviderKind::Qwen:
    case ProviderKind::MiniMax: {
      CompatibleEndpoint endpoint = compatible_endpoint(kind, origins);
      std::string url = std::string(endpoint.origin) + std::string(endpoint.chat_path);
      return openai::build_verify_request_with_base(
          {.api_key = args.api_key, .model = args.model, .endpoint_url = url});
    }
  }
  return {};
}

Result<std::string, PolishError> parse_polish_response(ProviderKind kind,
                                                       const HttpResponse& response) {
  switch (kind) {
    case ProviderKind::Gemini:
      return gemini::parse_polish_response(response);
    case ProviderKind::Claude:
      return claude::parse_polish_response(response);
    // OpenAi and the three compatible providers share a reader here because their requests come
    // from the same family of builders.
    default:
      return openai::parse_polish_response(response);
  }
}

HttpRequest build_list_models_request(ProviderKind kind, const ListModelsArgs& args,
                                      const ProviderOrigins& origins) {
  switch (kind) {
    case ProviderKind::Gemini:
      return gemini::build_list_models_request({.api_key = args.api_key, .origin = origins.gemini});
    case ProviderKind::Claude:
      return claude::build_list_models_request({.api_key = args.api_key, .origin = origins.claude});
    case ProviderKind::OpenAi:
      return openai::build_list_models_request({.api_key = args.api_key, .origin = origins.openai});
    case ProviderKind::Zhipu:
    case ProviderKind::Qwen:
    case ProviderKind::MiniMax: {
      CompatibleEndpoint endpoint = compatible_endpoint(kind, origins);
      // Differs from the chat requests only in joining models_path.
      std::string url = std::string(endpoint.origin) + std::string(endpoint.models_path);
      return openai::build_list_models_request_with_base(
          {.api_key = args.api_key, .models_url = url});
    }
  }
  return {};
}

Result<std::vector<std::string>, PolishError> parse_list_models_response(
    ProviderKind kind, const HttpResponse& response) {
  switch (kind) {
    case ProviderKind::Gemini:
      return gemini::parse_list_models_response(response);
    case ProviderKind::Claude:
      return claude::parse_list_models_response(response);
    case ProviderKind::OpenAi:
      return openai::parse_list_models_response(response);
    // Unlike in parse_polish_response, OpenAi has a case of its own above, and this default covers
    // just Zhipu, Qwen and MiniMax, which go to the unfiltered reader. Folding the two together
    // would change which ids one side returns.
    default:
      return openai::parse_list_models_response_unfiltered(response);
  }
}

}  // namespace vq::llm
