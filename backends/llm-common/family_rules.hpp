#pragma once

// Rules every provider family follows when it builds a request or reads an answer. Header-only,
// so the family libraries can use it without linking llm-common (which links them).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/shared-types/types.hpp"
#include "core/text/json.hpp"

// Unwraps a Result into `var`, or returns its error from the enclosing function.
#define VQ_TRY(var, expr)                                              \
  auto var##_result = (expr);                                          \
  if (!var##_result.ok()) return Err(std::move(var##_result).error()); \
  auto var = std::move(var##_result).value()

namespace vq::llm::rules {

// A header value with a line break would add headers of its own.
inline bool splits_header(std::string_view value) {
  return value.find_first_of("\r\n") != std::string_view::npos;
}

// Compact JSON with sorted keys; invalid UTF-8 in dictated text is replaced, never thrown.
inline std::vector<std::uint8_t> encode_body(const nlohmann::json& body) {
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return {text.begin(), text.end()};
}

inline PolishError http_error(std::uint16_t status, std::string message) {
  return PolishError{PolishError::HttpError{status, std::move(message)}};
}

inline PolishError parse_error(std::string message) {
  return PolishError{PolishError::ParseError{std::move(message)}};
}

// Only status 200 is read; every other status is an error without reading the body.
inline PolishError status_error(std::uint16_t status) {
  if (status == 429) return http_error(status, "Rate limited");
  if (status == 401) return http_error(status, "API key invalid");
  return http_error(status, "Unexpected status code: " + std::to_string(status));
}

inline std::string_view as_text(const std::vector<std::uint8_t>& body) {
  return {reinterpret_cast<const char*>(body.data()), body.size()};
}

// The message of an optional {"error": {"message": ...}} member of an answer.
inline Result<std::optional<std::string>, std::string> read_error_message(
    const text::json::Value& root) {
  namespace js = text::json;
  VQ_TRY(error_v, js::optional_field(root, "error"));
  if (!error_v) return std::optional<std::string>();
  VQ_TRY(error_obj, js::expect_object(*error_v, "error"));
  auto message = js::required_string(*error_obj, "message");
  if (!message.ok()) return Err("error: " + message.error());
  return std::optional<std::string>(std::move(message).value());
}

// The ids of a model list {"data": [{"id": ...}, ...]}; without "data" the list is empty.
inline Result<std::vector<std::string>, std::string> read_data_model_ids(std::string_view body) {
  namespace js = text::json;
  VQ_TRY(doc, js::parse(body));
  VQ_TRY(root, js::expect_object(doc, "response"));
  VQ_TRY(ids, js::optional_list(*root, "data",
                                [](const js::Value& v) -> Result<std::string, std::string> {
                                  VQ_TRY(entry, js::expect_object(v, "data[]"));
                                  return js::required_string(*entry, "id");
                                }));
  return ids ? std::move(*ids) : std::vector<std::string>();
}

}  // namespace vq::llm::rules
