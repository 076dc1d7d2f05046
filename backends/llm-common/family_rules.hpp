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

// Returns the error of a Result from the enclosing function; the value is not needed.
#define VQ_CHECK(expr)                                                    \
  do {                                                                    \
    auto vq_checked = (expr);                                             \
    if (!vq_checked.ok()) return Err(std::move(vq_checked).error());      \
  } while (false)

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

// What read_error_message reads of an answer's "error" member.
inline text::json::Keep error_message_keep() {
  return text::json::Keep::object({{"message", text::json::Keep::scalar()}});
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

// The ids of a model list {"data": [{"id": ...}, ...]}; without "data" the list is empty. Only
// the ids are kept, each entry read and checked one at a time.
inline Result<std::vector<std::string>, std::string> read_data_model_ids(std::string_view body) {
  namespace js = text::json;
  std::vector<std::string> ids;
  std::optional<std::string> entry_error;
  auto each_entry = [&](std::size_t i, js::Value v) {
    if (entry_error) return;
    auto id = [&]() -> Result<std::string, std::string> {
      VQ_TRY(entry, js::expect_object(v, "data[]"));
      return js::required_string(*entry, "id");
    }();
    if (!id.ok()) {
      entry_error = "data[" + std::to_string(i) + "]: " + std::move(id).error();
    } else {
      ids.push_back(std::move(id).value());
    }
  };
  const js::Keep keep = js::Keep::object(
      {{"data", js::Keep::list(js::Keep::object({{"id", js::Keep::scalar()}}), each_entry)}});
  VQ_TRY(doc, js::parse(body, keep));
  VQ_TRY(root, js::expect_object(doc, "response"));
  VQ_TRY(data, js::optional_field(*root, "data"));
  if (!data) return std::vector<std::string>();
  VQ_CHECK(js::expect_array(*data, "data"));
  if (entry_error) return Err(std::move(*entry_error));
  return ids;
}

}  // namespace vq::llm::rules
