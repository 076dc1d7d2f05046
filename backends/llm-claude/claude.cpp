/*
 * Turns arguments into HTTP requests for Claude's messages and models endpoints, and turns the
 * responses into text, model ids or a PolishError; sending is left to the caller. Both POST
 * requests share one body builder, and every request shares one header builder. A messages answer
 * is read while it is parsed: a callback keeps the first text block, and parse_polish_response
 * then decides between that text, the answer's own error and a parse error. Nothing is kept
 * between calls.
 */
#include "backends/llm-claude/claude.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "backends/llm-common/family_rules.hpp"
#include "core/text/json.hpp"
#include "core/text/unicode.hpp"

namespace vq::llm::claude {
namespace {

namespace js = vq::text::json;
using namespace vq::llm::rules;

// One element of "content"; `text` stays empty for blocks that carry none.
struct ContentBlock {
  std::string type;
  std::optional<std::string> text;
};
struct ClaudeError {
  std::string message;
};
struct ClaudeResponse {
  std::optional<std::vector<ContentBlock>> content;
  std::optional<ClaudeError> error;
};

// A block without a "type" string is an error, and one such block fails the whole answer even if
// an earlier block held text.
Result<ContentBlock, std::string> read_block(js::Value& v) {
  VQ_TRY(obj, js::expect_object(v, "content[]"));
  VQ_TRY(type, js::required_string(*obj, "type"));
  VQ_TRY(text, js::take_optional_string(v, "text"));
  return ContentBlock{std::move(type), std::move(text)};
}

// Only the first block of type "text" is kept; every block is read and checked one at a time,
// so an answer costs memory for that block's text, not for its length or shape.
Result<ClaudeResponse, std::string> read_response(std::string_view body) {
  // Filled by the callback below while js::parse runs, so it must outlive the parse and means
  // nothing before it.
  std::optional<ContentBlock> first_text;
  StreamedList blocks("content", [&](std::size_t, js::Value& v) -> std::optional<std::string> {
    auto block = read_block(v);
    if (!block.ok()) return std::move(block).error();
    // For blocks "thinking", "text" A, "text" B this keeps A. A first text block that lacks its
    // text still takes the place, so a later one is not used instead.
    if (!first_text && block.value().type == "text") first_text = std::move(block).value();
    return std::nullopt;
  });
  const js::Keep keep = js::Keep::object({
      {"content",
       blocks.keep(js::Keep::object({{"type", js::Keep::scalar()}, {"text", js::Keep::scalar()}}))},
      {"error", error_message_keep()},
  });
  VQ_TRY(doc, js::parse(body, keep));
  VQ_TRY(root, js::expect_object(doc, "response"));
  ClaudeResponse response;
  // Only after the parse does `blocks` know whether an element failed, so this cannot move above
  // js::parse.
  VQ_TRY(has_content, blocks.read_from(*root));
  if (has_content) {
    // A list without a text block becomes an empty vector, an absent or null one stays nullopt;
    // both end as "No text content in response".
    response.content.emplace(first_text ? std::vector<ContentBlock>{std::move(*first_text)}
                                        : std::vector<ContentBlock>{});
  }
  VQ_TRY(message, read_error_message(*root));
  if (message) response.error = ClaudeError{std::move(*message)};
  return response;
}

}  // namespace

std::vector<HttpHeader> build_headers(std::string_view api_key) {
  std::vector<HttpHeader> headers;
  if (!splits_header(api_key)) headers.push_back({"x-api-key", std::string(api_key)});
  headers.push_back({"anthropic-version", std::string(kApiVersion)});
  headers.push_back({"Content-Type", "application/json"});
  return headers;
}

HttpRequest build_polish_request(const PolishRequestArgs& args) {
  // The messages API requires max_tokens; it caps the answer at 4096 tokens.
  nlohmann::json body = {
      {"max_tokens", 4096},
      {"messages",
       nlohmann::json::array({{{"content", std::string(args.prompt)}, {"role", "user"}}})},
      {"model", std::string(args.model)},
  };
  HttpRequest request;
  request.url = std::string(args.origin) + "/v1/messages";
  request.method = "POST";
  request.headers = build_headers(args.api_key);
  request.body = encode_body(body);
  return request;
}

HttpRequest build_verify_request(const VerifyRequestArgs& args) {
  // Designated initialisers must follow the field order of PolishRequestArgs, not that of
  // VerifyRequestArgs.
  return build_polish_request(
      {.prompt = "test", .model = args.model, .api_key = args.api_key, .origin = args.origin});
}

Result<std::string, PolishError> parse_polish_response(const HttpResponse& response) {
  if (response.status != 200) return Err(status_error(response.status));
  auto read = read_response(as_text(response.body));
  if (!read.ok()) return Err(parse_error(std::move(read).error()));
  ClaudeResponse& answer = read.value();
  // An error member in a 200 answer wins over any content beside it.
  if (answer.error) return Err(parse_error(std::move(answer.error->message)));
  if (answer.content) {
    // Only the first text block counts (the reader keeps no other); later ones are not joined.
    for (const ContentBlock& block : *answer.content) {
      if (block.type != "text") continue;
      // Text of white space only is a success with an empty string, not an error.
      if (block.text) return std::string(text::trim(*block.text));
      break;
    }
  }
  return Err(parse_error("No text content in response"));
}

HttpRequest build_list_models_request(const ListModelsArgs& args) {
  HttpRequest request;
  request.url = std::string(args.origin) + "/v1/models";
  request.method = "GET";
  request.headers = build_headers(args.api_key);
  return request;
}

Result<std::vector<std::string>, PolishError> parse_list_models_response(
    const HttpResponse& response) {
  if (response.status != 200) {
    return Err(http_error(response.status,
                          "List models failed: status " + std::to_string(response.status)));
  }
  auto ids = read_data_model_ids(as_text(response.body));
  if (!ids.ok()) return Err(parse_error(std::move(ids).error()));
  std::vector<std::string> kept;
  for (std::string& id : ids.value()) {
    // Order is kept; if no id matches, the result is an empty list, not an error.
    if (id.starts_with("claude-")) kept.push_back(std::move(id));
  }
  return kept;
}

}  // namespace vq::llm::claude
