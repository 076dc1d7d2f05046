#pragma once

// Rules every provider family follows when it builds a request or reads an answer. Header-only,
// so the family libraries can use it without linking llm-common (which links them).

#include <cstdint>
#include <functional>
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
#define VQ_CHECK(expr)                                               \
  do {                                                               \
    auto vq_checked = (expr);                                        \
    if (!vq_checked.ok()) return Err(std::move(vq_checked).error()); \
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

// A list member of an answer read one element at a time, as the parser reaches each (see
// text::json::Keep::list), so that only what `read` keeps of the elements is ever held. `read`
// takes an element with its index and returns its error, if any; the first error is reported
// as "name[i]: ..." by `read_from`, after the document is read.
class StreamedList {
 public:
  // Reads one element, which it may take texts out of (it is dropped afterwards).
  using Read = std::function<std::optional<std::string>(std::size_t, text::json::Value&)>;

  StreamedList(std::string name, Read read) : name_(std::move(name)), read_(std::move(read)) {}
  StreamedList(const StreamedList&) = delete;
  StreamedList& operator=(const StreamedList&) = delete;

  // The Keep of the list member, each element kept as `element` says.
  text::json::Keep keep(text::json::Keep element) {
    return text::json::Keep::list(std::move(element), [this](std::size_t i, text::json::Value v) {
      if (error_) return;
      if (auto why = read_(i, v)) error_ = name_ + "[" + std::to_string(i) + "]: " + *why;
    });
  }

  // Whether `root` has the list (false when it is absent or null); an error when the member is
  // repeated, is not an array, or one of its elements failed.
  Result<bool, std::string> read_from(const text::json::Value& root) const {
    VQ_TRY(member, text::json::optional_field(root, name_));
    if (!member) return false;
    VQ_CHECK(text::json::expect_array(*member, name_));
    if (error_) return Err(*error_);
    return true;
  }

 private:
  std::string name_;
  Read read_;
  std::optional<std::string> error_;
};

// The ids of a model list {"data": [{"id": ...}, ...]}; without "data" the list is empty. Only
// the ids are kept.
inline Result<std::vector<std::string>, std::string> read_data_model_ids(std::string_view body) {
  namespace js = text::json;
  std::vector<std::string> ids;
  StreamedList data("data", [&](std::size_t, const js::Value& v) -> std::optional<std::string> {
    auto id = [&]() -> Result<std::string, std::string> {
      VQ_TRY(entry, js::expect_object(v, "data[]"));
      return js::required_string(*entry, "id");
    }();
    if (!id.ok()) return std::move(id).error();
    ids.push_back(std::move(id).value());
    return std::nullopt;
  });
  const js::Keep keep =
      js::Keep::object({{"data", data.keep(js::Keep::object({{"id", js::Keep::scalar()}}))}});
  VQ_TRY(doc, js::parse(body, keep));
  VQ_TRY(root, js::expect_object(doc, "response"));
  VQ_CHECK(data.read_from(*root));
  return ids;
}

}  // namespace vq::llm::rules
