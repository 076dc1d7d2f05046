#include "Vocalquill/Platform/Common/json_document.hpp"

namespace vqapp {
namespace {

// Whether the containers of `text` nest deeper than `maxDepth`, in one pass over the bytes.
// Brackets inside strings are text, not structure; in text that is not JSON the answer does not
// matter, since the parser refuses it anyway.
bool nestsDeeperThan(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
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
        if (depth >= maxDepth) return true;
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
  return false;
}

}  // namespace

std::optional<nlohmann::json> readJson(std::string_view text, std::size_t maxDepth) noexcept {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // The depth is checked before parsing rather than by a parser callback: the library's callback
  // reader looks back over the whole enclosing array at the end of every element, which makes a
  // long array of objects quadratic to read.
  if (nestsDeeperThan(text, maxDepth)) return std::nullopt;
  try {
    auto document = nlohmann::json::parse(text.begin(), text.end(), nullptr,
                                          /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (document.is_discarded()) return std::nullopt;
    return document;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vqapp
