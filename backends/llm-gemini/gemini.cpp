/*
 * Turns prompts into Gemini generateContent requests and HTTP answers into trimmed text, model ids
 * or a PolishError, with no state kept between calls. Polishing and key checks share one request
 * builder. Answers go through a streaming read: parts are collected while the JSON is parsed,
 * handed to the candidate that encloses them, and reduced to the first candidate's first part. The
 * caller then tests HTTP status, error object, candidate list, finish reason and text in that
 * order, so an earlier problem hides a later one. The model list is read leniently instead,
 * skipping entries that lack the expected shape.
 */
#include "backends/llm-gemini/gemini.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "backends/llm-common/family_rules.hpp"
#include "core/shared-types/core_log.hpp"
#include "core/text/json.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace vq::llm::gemini {
namespace {

namespace js = vq::text::json;
using namespace vq::llm::rules;

// Everything but the unreserved characters is encoded, so an id or key can neither leave its
// path segment nor add query parameters.
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Bytes are taken as unsigned: a UTF-8 byte of 0x80 or more would be negative as a signed char,
  // and the shift below would index outside kHex.
  for (unsigned char c : s) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: '/' is 0x2F, which gives 2 and then F, so "a/b" becomes "a%2Fb".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The finish reason comes from the network: keep the line one line of valid text.
void log_unexpected_finish_reason(std::string_view reason) {
  std::string line = "[llm-gemini] unexpected finishReason: ";
  // Control bytes such as a newline become '?'. Bytes of multi-byte characters are 0x80 or above
  // and pass through.
  for (char c : text::sanitize(reason)) {
    auto u = static_cast<unsigned char>(c);
    line += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  log_line(line);
}

struct Part {
  // Unset and empty differ: without a text the answer is an error, while an empty text is a
  // successful empty result.
  std::optional<std::string> text;
};
struct Content {
  std::vector<Part> parts;
};
struct Candidate {
  Content content;
  std::optional<std::string> finish_reason;
};
struct GeminiError {
  std::string message;
  // Becomes the status of the reported error; parse_response uses 500 when it is unset.
  std::optional<std::uint16_t> code;
};
struct GeminiResponse {
  // Unset when the answer has no candidate list, empty when the list has no entries; otherwise it
  // holds the first candidate alone.
  std::optional<std::vector<Candidate>> candidates;
  std::optional<GeminiError> error;
};

Result<Part, std::string> read_part(js::Value& v) {
  VQ_CHECK(js::expect_object(v, "parts[]"));
  VQ_TRY(text, js::take_optional_string(v, "text"));
  return Part{std::move(text)};
}

// The parts of the candidate being read: they arrive one at a time, before the candidate ends.
// Only the first is kept; the first error is kept for the candidate to report.
struct StreamedParts {
  std::optional<Part> first;
  std::optional<std::string> error;

  void take(std::size_t i, js::Value& v) {
    // After one bad part the rest are ignored, so the error reported is the earliest one.
    if (error) return;
    auto part = read_part(v);
    if (!part.ok()) {
      error = std::move(part).error();
    } else if (i == 0) {
      // Later parts are still checked by read_part, then dropped. If part 0 has no text, the text
      // of part 1 is not used in its place.
      first = std::move(part).value();
    }
  }
};

// The array is checked for presence and type, but its elements come from `parts`, which the parse
// callback filled earlier. Both structural checks run before a stored part error is reported. The
// result holds one part, or none for an empty array.
Result<Content, std::string> read_content(const js::Value& v, StreamedParts& parts) {
  VQ_TRY(obj, js::expect_object(v, "content"));
  VQ_TRY(parts_v, js::required_field(*obj, "parts"));
  VQ_CHECK(js::expect_array(*parts_v, "parts"));
  if (parts.error) return Err(std::move(*parts.error));
  Content content;
  if (parts.first) content.parts.push_back(std::move(*parts.first));
  return content;
}

Result<Candidate, std::string> read_candidate(const js::Value& v, StreamedParts& parts) {
  VQ_TRY(obj, js::expect_object(v, "candidates[]"));
  VQ_TRY(content_v, js::required_field(*obj, "content"));
  VQ_TRY(content, read_content(*content_v, parts));
  VQ_TRY(reason, js::optional_string(*obj, "finishReason"));
  return Candidate{std::move(content), std::move(reason)};
}

Result<GeminiError, std::string> read_error(const js::Value& v) {
  VQ_TRY(obj, js::expect_object(v, "error"));
  VQ_TRY(message_v, js::required_field(*obj, "message"));
  VQ_TRY(message, js::expect_string(*message_v, "message"));
  VQ_TRY(code_v, js::optional_field(*obj, "code"));
  GeminiError error{std::move(message), std::nullopt};
  if (code_v) {
    auto code = code_v->as_u64();
    // The value must fit the 16-bit field, so it is checked before the cast: 429 is kept, while
    // 70000 fails with "found 70000" instead of wrapping to 4464. A value that is no unsigned
    // integer is reported by its kind.
    if (!code || *code > UINT16_MAX) {
      std::string found = code ? std::to_string(*code) : js::kind_name(code_v->kind());
      return Err("`code`: expected unsigned 16-bit integer, found " + found);
    }
    error.code = static_cast<std::uint16_t>(*code);
  }
  return error;
}

// Only the first candidate, with its first part, is kept; every candidate and part is read and
// checked one at a time, so an answer costs memory for that part's text, not for its length or
// shape.
Result<GeminiResponse, std::string> read_response(std::string_view body) {
  // `parts` and `first` are filled by callbacks that hold references to them, so both must stay in
  // scope until the parse is over.
  StreamedParts parts;
  std::optional<Candidate> first;
  StreamedList candidates(
      "candidates", [&](std::size_t i, js::Value& v) -> std::optional<std::string> {
        // The exchange happens before anything can fail, leaving `parts` empty for the next
        // candidate. Without it, one candidate's text or error would be attributed to the
        // following one.
        StreamedParts mine = std::exchange(parts, {});  // the parts read inside this candidate
        auto candidate = read_candidate(v, mine);
        if (!candidate.ok()) return std::move(candidate).error();
        if (i == 0) first = std::move(candidate).value();
        return std::nullopt;
      });
  const js::Keep part = js::Keep::object({{"text", js::Keep::scalar()}});
  // Mirrors the fields the readers above look up. A reader that needs another field needs it
  // listed here too.
  const js::Keep keep = js::Keep::object({
      {"candidates",
       candidates.keep(js::Keep::object(
           {{"content", js::Keep::object({{"parts", js::Keep::list(part,
                                                                   [&](std::size_t i, js::Value v) {
                                                                     parts.take(i, v);
                                                                   })}})},
            {"finishReason", js::Keep::scalar()}}))},
      {"error", js::Keep::object({{"message", js::Keep::scalar()}, {"code", js::Keep::scalar()}})},
  });
  // The callbacks run during this call, so the candidates have been read by the time it returns.
  VQ_TRY(doc, js::parse(body, keep));
  VQ_TRY(root, js::expect_object(doc, "response"));
  GeminiResponse response;
  VQ_TRY(has_candidates, candidates.read_from(*root));
  if (has_candidates) {
    response.candidates.emplace(first ? std::vector<Candidate>{std::move(*first)}
                                      : std::vector<Candidate>{});
  }
  // Read after the candidates: a malformed candidate is reported even when the answer also carries
  // an error object.
  VQ_TRY(error_v, js::optional_field(*root, "error"));
  if (error_v) {
    VQ_TRY(error, read_error(*error_v));
    response.error = std::move(error);
  }
  return response;
}

HttpRequest polish_request(std::string_view prompt, std::string_view model,
                           std::string_view api_key, std::string_view origin) {
  // The arrays are spelled out because nlohmann::json turns a braced list of string-keyed pairs
  // into an object. The prompt ends up at contents[0].parts[0].text. The stop sequence ends
  // generation at the first blank line, so an answer is a single paragraph.
  nlohmann::json body = {
      {"contents", nlohmann::json::array(
                       {{{"parts", nlohmann::json::array({{{"text", std::string(prompt)}}})}}})},
      {"generationConfig",
       {{"maxOutputTokens", 8192},
        {"stopSequences", nlohmann::json::array({"\n\n"})},
        {"temperature", 0.3}}},
  };
  HttpRequest request;
  // `origin` is joined as it stands and must not end in a slash. The key travels in the query, so
  // the whole URL is a secret and does not belong in logs.
  request.url = std::string(origin) + "/v1beta/models/" + percent_encode(model) +
                ":generateContent?key=" + percent_encode(api_key);
  request.method = "POST";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = encode_body(body);
  return request;
}

}  // namespace

HttpRequest build_polish_request(const PolishRequestArgs& args) {
  return polish_request(args.prompt, args.model, args.api_key, args.origin);
}

HttpRequest build_verify_request_with_model(const VerifyRequestArgs& args) {
  return polish_request("test", args.model, args.api_key, args.origin);
}

Result<std::string, PolishError> parse_response(const HttpResponse& response) {
  if (response.status != 200) return Err(status_error(response.status));
  auto read = read_response(as_text(response.body));
  if (!read.ok()) return Err(parse_error(std::move(read).error()));
  GeminiResponse& answer = read.value();

  // An error object inside a 200 answer wins over any candidates beside it.
  if (answer.error) {
    return Err(http_error(answer.error->code.value_or(500), std::move(answer.error->message)));
  }
  if (!answer.candidates || answer.candidates->empty()) {
    return Err(parse_error("No text in response"));
  }
  Candidate& first = answer.candidates->front();
  // An unset or empty reason counts as a normal end, like "STOP". "SAFETY" and "MAX_TOKENS" fail
  // even when text is present; any other reason is logged and its text is still used.
  if (first.finish_reason && !first.finish_reason->empty() && *first.finish_reason != "STOP") {
    if (*first.finish_reason == "SAFETY") return Err(parse_error("Content filtered (SAFETY)"));
    if (*first.finish_reason == "MAX_TOKENS") {
      return Err(parse_error("Output truncated (MAX_TOKENS)"));
    }
    log_unexpected_finish_reason(*first.finish_reason);
  }
  if (first.content.parts.empty() || !first.content.parts.front().text) {
    return Err(parse_error("No text in response"));
  }
  // A text of nothing but whitespace gives a successful empty string, so callers must handle that
  // case.
  return std::string(text::trim(*first.content.parts.front().text));
}

Result<std::string, PolishError> parse_polish_response(const HttpResponse& response) {
  return parse_response(response);
}

HttpRequest build_list_models_request(const ListModelsArgs& args) {
  HttpRequest request;
  request.url = std::string(args.origin) + "/v1beta/models?key=" + percent_encode(args.api_key);
  request.method = "GET";
  request.headers.push_back({"Content-Type", "application/json"});
  return request;
}

Result<std::vector<std::string>, PolishError> parse_list_models_response(
    const HttpResponse& response) {
  if (response.status != 200) {
    return Err(http_error(response.status,
                          "List models failed: status " + std::to_string(response.status)));
  }
  auto doc = js::parse(as_text(response.body));
  if (!doc.ok()) return Err(parse_error(std::move(doc).error()));

  // Read as a generic document: a repeated member resolves to its last occurrence.
  std::vector<std::string> ids;
  const js::Value* models = doc->find_last("models");
  // A missing list, or one that is no array, gives an empty result and not an error.
  if (!models || !models->as_array()) return ids;
  for (const js::Value& model : *models->as_array()) {
    const js::Value* name_v = model.find_last("name");
    if (!name_v || !name_v->as_string()) continue;
    std::string_view name = *name_v->as_string();
    // 7 is the length of "models/". The rest, such as "gemini-2.5-flash-lite", is the form
    // polish_request puts into its URL path.
    if (name.starts_with("models/")) name.remove_prefix(7);
    const js::Value* methods = model.find_last("supportedGenerationMethods");
    if (!methods || !methods->as_array()) continue;
    for (const js::Value& method : *methods->as_array()) {
      if (method.as_string() && *method.as_string() == "generateContent") {
        ids.emplace_back(name);
        // Stops at the first match, so a model that repeats the method is listed once.
        break;
      }
    }
  }
  return ids;
}

}  // namespace vq::llm::gemini
