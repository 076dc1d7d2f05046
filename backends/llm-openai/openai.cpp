/*
 * Builds OpenAI-style chat and model-list requests and reads their answers, without keeping state
 * between calls. The public builders differ in how the URL is made, from an origin plus a fixed
 * path or from a complete URL, and then meet in one shared chat builder and one shared list
 * builder. Chat answers are parsed with callbacks that check the choices as they arrive and keep
 * the first. Model lists share one reader, with an optional filter by id prefix on top.
 */
#include "backends/llm-openai/openai.hpp"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "backends/llm-common/family_rules.hpp"
#include "core/text/json.hpp"
#include "core/text/unicode.hpp"

namespace vq::llm::openai {
namespace {

namespace js = vq::text::json;
using namespace vq::llm::rules;

// `url` is used exactly as given, so callers add any path beforehand. That lets providers with
// other endpoints share this body.
HttpRequest chat_request(std::string_view prompt, std::string_view model, std::string_view api_key,
                         std::string url) {
  nlohmann::json body = {
      {"max_tokens", 4096},
      {"messages", nlohmann::json::array({{{"content", std::string(prompt)}, {"role", "user"}}})},
      {"model", std::string(model)},
      {"temperature", 0.3},
  };
  HttpRequest request;
  request.url = std::move(url);
  request.method = "POST";
  request.headers = build_headers(api_key);
  request.body = encode_body(body);
  return request;
}

HttpRequest models_request(std::string_view api_key, std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.method = "GET";
  request.headers = build_headers(api_key);
  return request;
}

struct ChoiceMessage {
  // Unset makes parse_polish_response fail; an empty string is a valid, empty answer.
  std::optional<std::string> content;
};
struct Choice {
  ChoiceMessage message;
  std::optional<std::string> finish_reason;
};
// Holds no status code, so an error inside a 200 answer is reported as a parse error and not as an
// HTTP one.
struct OpenAiError {
  std::string message;
};
struct OpenAiResponse {
  std::optional<std::vector<Choice>> choices;
  std::optional<OpenAiError> error;
};

Result<Choice, std::string> read_choice(js::Value& v) {
  VQ_TRY(obj, js::expect_object(v, "choices[]"));
  VQ_TRY(message_v, js::required_field(*obj, "message"));
  VQ_CHECK(js::expect_object(*message_v, "message"));
  // The message is looked up again through `v`, which is mutable, since the content is taken from
  // it. The result is dereferenced untested because required_field has already found the member.
  VQ_TRY(content, js::take_optional_string(*v.find("message"), "content"));
  VQ_TRY(finish_reason, js::optional_string(*obj, "finish_reason"));
  return Choice{ChoiceMessage{std::move(content)}, std::move(finish_reason)};
}

// Only the first choice is kept; every other one is read and checked one at a time, so an
// answer costs memory for its first choice's text, not for its length or shape.
Result<OpenAiResponse, std::string> read_response(std::string_view body) {
  // Filled by the callback below while js::parse runs, so it must be declared before the list and
  // outlive the parse.
  std::optional<Choice> first;
  StreamedList choices("choices", [&](std::size_t i, js::Value& v) -> std::optional<std::string> {
    auto choice = read_choice(v);
    // A malformed later choice fails the whole answer, even when the first one was good.
    if (!choice.ok()) return std::move(choice).error();
    if (i == 0) first = std::move(choice).value();
    return std::nullopt;
  });
  // Lists the fields that read_choice and read_error_message need; a newly read field has to be
  // added here as well.
  const js::Keep keep = js::Keep::object({
      {"choices", choices.keep(js::Keep::object(
                      {{"message", js::Keep::object({{"content", js::Keep::scalar()}})},
                       {"finish_reason", js::Keep::scalar()}}))},
      {"error", error_message_keep()},
  });
  VQ_TRY(doc, js::parse(body, keep));
  VQ_TRY(root, js::expect_object(doc, "response"));
  OpenAiResponse response;
  VQ_TRY(has_choices, choices.read_from(*root));
  // An absent list stays unset and an empty one becomes an empty vector. parse_polish_response
  // treats both as missing content.
  if (has_choices)
    response.choices.emplace(first ? std::vector<Choice>{std::move(*first)}
                                   : std::vector<Choice>{});
  VQ_TRY(message, read_error_message(*root));
  if (message) response.error = OpenAiError{std::move(*message)};
  return response;
}

// Common to the filtered and unfiltered readers. On a status other than 200 the body is not read:
// 401 gives "List models failed: status 401".
Result<std::vector<std::string>, PolishError> list_models(const HttpResponse& response) {
  if (response.status != 200) {
    return Err(http_error(response.status,
                          "List models failed: status " + std::to_string(response.status)));
  }
  auto ids = read_data_model_ids(as_text(response.body));
  if (!ids.ok()) return Err(parse_error(std::move(ids).error()));
  return std::move(ids).value();
}

}  // namespace

std::vector<HttpHeader> build_headers(std::string_view api_key) {
  std::vector<HttpHeader> headers;
  if (!splits_header(api_key))
    headers.push_back({"Authorization", "Bearer " + std::string(api_key)});
  headers.push_back({"Content-Type", "application/json"});
  return headers;
}

HttpRequest build_polish_request(const PolishRequestArgs& args) {
  return chat_request(args.prompt, args.model, args.api_key,
                      std::string(args.origin) + "/v1/chat/completions");
}

HttpRequest build_polish_request_with_base(const PolishRequestWithBaseArgs& args) {
  return chat_request(args.prompt, args.model, args.api_key, std::string(args.endpoint_url));
}

HttpRequest build_verify_request(const VerifyRequestArgs& args) {
  // The fields are named because all of them are string_views and the two structs order them
  // differently. A positional list would compile with the key in the prompt's place.
  return build_polish_request(
      {.prompt = "test", .model = args.model, .api_key = args.api_key, .origin = args.origin});
}

HttpRequest build_verify_request_with_base(const VerifyRequestWithBaseArgs& args) {
  return build_polish_request_with_base({.prompt = "test",
                                         .model = args.model,
                                         .api_key = args.api_key,
                                         .endpoint_url = args.endpoint_url});
}

Result<std::string, PolishError> parse_polish_response(const HttpResponse& response) {
  if (response.status != 200) return Err(status_error(response.status));
  auto read = read_response(as_text(response.body));
  if (!read.ok()) return Err(parse_error(std::move(read).error()));
  OpenAiResponse& answer = read.value();
  // Tested before the choices, so an answer carrying both an error and a text is a failure.
  if (answer.error) return Err(parse_error(std::move(answer.error->message)));
  // Only the first choice counts; a finish reason such as "length" still yields its text.
  if (answer.choices && !answer.choices->empty() && answer.choices->front().message.content) {
    // Whitespace alone trims to a successful empty string, not to an error.
    return std::string(text::trim(*answer.choices->front().message.content));
  }
  return Err(parse_error("No content in choices[0].message.content"));
}

HttpRequest build_list_models_request(const ListModelsArgs& args) {
  return models_request(args.api_key, std::string(args.origin) + "/v1/models");
}

HttpRequest build_list_models_request_with_base(const ListModelsWithBaseArgs& args) {
  return models_request(args.api_key, std::string(args.models_url));
}

Result<std::vector<std::string>, PolishError> parse_list_models_response(
    const HttpResponse& response) {
  auto ids = list_models(response);
  if (!ids.ok()) return ids;
  // The dash is part of the prefix and case matters: "gpt-4o" and "o1-mini" pass, while
  // "text-embedding-3-small" and a bare "o1" do not.
  static constexpr std::array<std::string_view, 4> kPrefixes = {"gpt-", "o1-", "o3-", "chatgpt-"};
  std::vector<std::string> kept;
  for (std::string& id : ids.value()) {
    for (std::string_view prefix : kPrefixes) {
      if (std::string_view(id).starts_with(prefix)) {
        kept.push_back(std::move(id));
        // The id has just been moved from, so the remaining prefixes must not be tested against
        // it.
        break;
      }
    }
  }
  return kept;
}

// For endpoints whose model ids do not follow the prefixes above; ids come back in the order
// list_models gives them.
Result<std::vector<std::string>, PolishError> parse_list_models_response_unfiltered(
    const HttpResponse& response) {
  return list_models(response);
}

}  // namespace vq::llm::openai
