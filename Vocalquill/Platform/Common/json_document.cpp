#include "Vocalquill/Platform/Common/json_document.hpp"

#include <algorithm>
#include <string>

namespace vqapp {
namespace {

using nlohmann::json;

// The offset of the bracket at which the containers of `text` nest deeper than `maxDepth`, in one
// pass over the bytes. Brackets inside strings are text, not structure; in text that is not JSON
// the answer does not matter, since the parser refuses it anyway.
std::optional<std::size_t> tooDeepAt(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (depth >= maxDepth) return i;
        ++depth;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

// The line and column of the byte at `offset` (or of the end, past it). Columns count characters:
// every byte but UTF-8's continuation bytes starts one, a stray byte included.
TextPosition positionOf(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  TextPosition at;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++at.column;
    }
  }
  return at;
}

// What the text cannot be read for before the parser sees it: a NUL byte (which the library's
// reader would take for the end of the text) or nesting too deep.
std::optional<JsonReadError> refusedBeforeParsing(std::string_view text, std::size_t maxDepth) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return JsonReadError{"a NUL byte, which JSON does not allow", positionOf(text, nul)};
  }
  // The depth is checked before parsing rather than by a parser callback: the library's callback
  // reader looks back over the whole enclosing array at the end of every element, which makes a
  // long array of objects quadratic to read.
  if (const auto deep = tooDeepAt(text, maxDepth)) {
    return JsonReadError{"nesting deeper than " + std::to_string(maxDepth) + " levels",
                         positionOf(text, *deep)};
  }
  return std::nullopt;
}

// Reads past every value, noting the kind of the first and the parser's error. The parser keeps
// its own state on the heap, so nothing recurses with the input.
class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  bool null() { return value(json::value_t::null); }
  bool boolean(bool) { return value(json::value_t::boolean); }
  bool number_integer(json::number_integer_t) { return value(json::value_t::number_integer); }
  bool number_unsigned(json::number_unsigned_t) { return value(json::value_t::number_unsigned); }
  bool number_float(json::number_float_t, const std::string&) {
    return value(json::value_t::number_float);
  }
  bool string(std::string&) { return value(json::value_t::string); }
  bool binary(json::binary_t&) { return value(json::value_t::binary); }
  bool start_object(std::size_t) { return value(json::value_t::object); }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return value(json::value_t::array); }
  bool end_array() { return true; }
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& error) {
    error_ = JsonReadError{reason(error.what(), lastToken),
                           positionOf(text_, position == 0 ? 0 : position - 1)};
    return false;
  }

  std::optional<json::value_t> kind() const { return kind_; }
  const std::optional<JsonReadError>& error() const { return error_; }

 private:
  bool value(json::value_t kind) {
    if (!kind_) kind_ = kind;
    return true;
  }

  // The library's message without its tag, its position (ours counts characters, not bytes),
  // its "syntax error while parsing object key - " and the token it quotes: a message that
  // quotes the file would carry its bytes, a secret or invalid UTF-8 among them, into a log and
  // onto the screen.
  static std::string reason(std::string_view what, const std::string& lastToken) {
    const auto dropLeading = [&what](std::string_view start, std::string_view through) {
      if (!what.starts_with(start)) return;
      if (const auto at = what.find(through); at != std::string_view::npos) {
        what.remove_prefix(at + through.size());
      }
    };
    dropLeading("[", "] ");
    dropLeading("parse error", ": ");
    dropLeading("syntax error", " - ");
    std::string text(what);
    const std::string quoted = "; last read: '" + lastToken + "'";
    if (const auto at = text.find(quoted); at != std::string::npos) text.erase(at, quoted.size());
    return text;
  }

  std::string_view text_;
  std::optional<json::value_t> kind_;
  std::optional<JsonReadError> error_;
};

}  // namespace

std::string JsonReadError::describe() const {
  if (!at) return what;
  return "line " + std::to_string(at->line) + ", column " + std::to_string(at->column) + ": " +
         what;
}

std::variant<json::value_t, JsonReadError> checkJsonDocument(std::string_view text,
                                                             std::size_t maxDepth) noexcept {
  try {
    if (auto refused = refusedBeforeParsing(text, maxDepth)) return std::move(*refused);
    Checker checker(text);
    const bool read = json::sax_parse(text.begin(), text.end(), &checker,
                                      json::input_format_t::json, /*strict=*/true,
                                      /*ignore_comments=*/false);
    if (read && checker.kind()) return *checker.kind();
    if (checker.error()) return *checker.error();
    return JsonReadError{"not a JSON document", std::nullopt};
  } catch (...) {
    return JsonReadError{"not a JSON document", std::nullopt};
  }
}

std::variant<json, JsonReadError> readJsonDocument(std::string_view text,
                                                   std::size_t maxDepth) noexcept {
  try {
    if (auto refused = refusedBeforeParsing(text, maxDepth)) return std::move(*refused);
    auto document = json::parse(text.begin(), text.end(), nullptr,
                                /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (!document.is_discarded()) return document;
    // Refused: the reason comes from a second reading, which only a text that fails pays for.
    auto checked = checkJsonDocument(text, maxDepth);
    if (auto* error = std::get_if<JsonReadError>(&checked)) return std::move(*error);
    return JsonReadError{"not a JSON document", std::nullopt};
  } catch (...) {
    return JsonReadError{"not a JSON document", std::nullopt};
  }
}

std::optional<json> readJson(std::string_view text, std::size_t maxDepth) noexcept {
  try {
    if (refusedBeforeParsing(text, maxDepth)) return std::nullopt;
    auto document = json::parse(text.begin(), text.end(), nullptr,
                                /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (document.is_discarded()) return std::nullopt;
    return document;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vqapp
