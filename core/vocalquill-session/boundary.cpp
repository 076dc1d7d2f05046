#include "core/vocalquill-session/boundary.hpp"

#include <stdexcept>

#include "core/text/utf8.hpp"

namespace vq::session {

namespace {

constexpr std::size_t kCommaMinTotal = 150;
constexpr std::size_t kHardCutMinTotal = 300;
constexpr std::size_t kHardCutChars = 300;

bool is_full_width_mark(char32_t c) {
  return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1B' || c == U'\uFF1F';
}

bool is_comma(char32_t c) { return c == U'\uFF0C' || c == U','; }

// Byte length of the run of characters that both texts share from their start. Characters are
// compared by their bytes, so two ill-formed bytes are equal only when they are the same byte.
std::size_t common_prefix_bytes(std::string_view a, std::string_view b) {
  std::size_t pa = 0;
  std::size_t pb = 0;
  while (pa < a.size() && pb < b.size()) {
    const std::size_t sa = pa;
    const std::size_t sb = pb;
    text::decode_at(a, pa);
    text::decode_at(b, pb);
    if (a.substr(sa, pa - sa) != b.substr(sb, pb - sb)) return sa;
  }
  return pa;
}

// The first character at or after `from` that `match` accepts and that has text after it;
// the answer is the offset right after that character.
template <class Match>
std::optional<std::size_t> first_mark_after(std::string_view s, std::size_t from, Match match) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = text::decode_at(s, pos);
    if (start >= from && pos < s.size() && match(c)) return pos;
  }
  return std::nullopt;
}

bool is_char_boundary(std::string_view s, std::size_t offset) {
  std::size_t pos = 0;
  while (pos < offset) text::decode_at(s, pos);
  return pos == offset;
}

}  // namespace

std::optional<std::size_t> detect_boundary(std::string_view previous, std::string_view current,
                                           std::uint64_t total) {
  if (current.size() <= previous.size()) return std::nullopt;

  // Marks inside the shared prefix were already judged on an earlier update.
  const std::size_t from = common_prefix_bytes(previous, current);

  if (auto cut = first_mark_after(current, from, is_full_width_mark)) return cut;

  // An ASCII mark ends a sentence only when a blank and more text follow; the blank goes to the
  // next segment. Earlier patterns win over earlier positions.
  for (std::string_view pattern :
       {std::string_view(". "), std::string_view("! "), std::string_view("? ")}) {
    for (std::size_t p = current.find(pattern, from); p != std::string_view::npos;
         p = current.find(pattern, p + 1)) {
      if (p + 2 < current.size()) return p + 1;
    }
  }

  if (total >= kCommaMinTotal) {
    if (auto cut = first_mark_after(current, from, is_comma)) return cut;
  }

  if (total >= kHardCutMinTotal) {
    const std::size_t cut = text::byte_offset_of_scalar(current, kHardCutChars);
    if (cut < current.size()) return cut;
  }
  return std::nullopt;
}

std::pair<std::string_view, std::string_view> split_at_boundary(std::string_view text,
                                                                std::size_t offset) {
  if (offset > text.size() || !is_char_boundary(text, offset)) {
    throw std::invalid_argument("split_at_boundary: offset is not a character boundary");
  }
  return {text.substr(0, offset), text.substr(offset)};
}

bool ends_with_terminal_punct(std::string_view text, std::size_t offset) {
  if (offset > text.size()) {
    throw std::invalid_argument("ends_with_terminal_punct: offset past the end");
  }
  std::size_t end = offset;
  const auto c = text::decode_before(text, end);
  if (!c) return false;
  switch (*c) {
    case U'.':
    case U'!':
    case U'?':
    case U'\u3002':
    case U'\uFF01':
    case U'\uFF1B':
    case U'\uFF1F':
      return true;
    default:
      return false;
  }
}

}  // namespace vq::session
