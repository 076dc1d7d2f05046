#pragma once

// Reading JSON that comes from outside the process (a server's answer, a file that another
// program may have written) into a document whose members are then read by type, never assumed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace vqapp {

// Deep enough for every document we read; copying, writing and walking a document recurse once
// per level, so the depth is what bounds their stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// A place in a text as an editor shows it: the line from 1, the column from 1 in characters.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
  bool operator==(const TextPosition&) const = default;
};

// Why a text is not one JSON document: what was wrong, and where when the reader knows. `what`
// never quotes the text itself, so it may be logged and shown.
struct JsonReadError {
  std::string what;
  std::optional<TextPosition> at;
  // "line 3, column 1: …", or `what` alone.
  std::string describe() const;
};

// The document, or why `text` is not exactly one JSON value with only white space around it. A
// NUL byte anywhere is refused (the library's reader would take it for the end of the text and
// ignore what follows), as is nesting deeper than `maxDepth`. Never throws.
std::variant<nlohmann::json, JsonReadError> readJsonDocument(
    std::string_view text, std::size_t maxDepth = kMaxJsonDepth) noexcept;

// Checks `text` as readJsonDocument reads it, without building the document (its memory is that
// of the longest string in it): the kind of its top-level value, or why it is not one document.
std::variant<nlohmann::json::value_t, JsonReadError> checkJsonDocument(
    std::string_view text, std::size_t maxDepth = kMaxJsonDepth) noexcept;

// readJsonDocument without the reason.
std::optional<nlohmann::json> readJson(std::string_view text,
                                       std::size_t maxDepth = kMaxJsonDepth) noexcept;

}  // namespace vqapp
