#include "core/vocalquill-session/boundary.hpp"

#include <iterator>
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

// Offset of the first character at or after `from` (a character boundary) that `match`
// accepts, or npos.
template <class Match>
std::size_t first_mark_from(std::string_view s, std::size_t from, Match match) {
  std::size_t pos = from;
  while (pos < s.size()) {
    const std::size_t start = pos;
    if (match(text::decode_at(s, pos))) return start;
  }
  return std::string_view::npos;
}

constexpr std::string_view kSentencePatterns[] = {". ", "! ", "? "};

bool is_char_boundary(std::string_view s, std::size_t offset) {
  std::size_t pos = 0;
  while (pos < offset) text::decode_at(s, pos);
  return pos == offset;
}

}  // namespace

template <class Find>
std::size_t BoundaryScanner::resume(Search& search, std::size_t from, Find find) {
  const bool still_first = search.done && search.from <= from &&
                           (search.found == std::string_view::npos || search.found >= from);
  if (!still_first) search = Search{from, find(from), true};
  return search.found;
}

std::optional<std::size_t> BoundaryScanner::next(std::string_view previous, std::size_t start,
                                                 std::uint64_t total) {
  const std::string_view current = text_.substr(start);
  if (current.size() <= previous.size()) return std::nullopt;

  // Marks inside the shared prefix were already judged on an earlier update.
  const std::size_t from = start + common_prefix_bytes(previous, current);
  const std::size_t end = text_.size();
  // A mark counts only with text after it; the first one found is the only candidate, since
  // every later one lies further right.
  const auto after = [&](std::size_t found, std::size_t length) -> std::optional<std::size_t> {
    if (found == std::string_view::npos || found + length >= end) return std::nullopt;
    return found + length - start;
  };

  const std::size_t full_width = resume(full_width_, from, [&](std::size_t at) {
    return first_mark_from(text_, at, is_full_width_mark);
  });
  if (auto cut = after(full_width, 3)) return cut;

  // An ASCII mark ends a sentence only when a blank and more text follow; the blank goes to the
  // next segment. Earlier patterns win over earlier positions.
  for (std::size_t i = 0; i < std::size(kSentencePatterns); ++i) {
    const std::size_t found = resume(
        patterns_[i], from, [&](std::size_t at) { return text_.find(kSentencePatterns[i], at); });
    if (auto cut = after(found, 2)) return *cut - 1;
  }

  if (total >= kCommaMinTotal) {
    const std::size_t comma =
        resume(commas_, from, [&](std::size_t at) { return first_mark_from(text_, at, is_comma); });
    if (comma != std::string_view::npos) {
      std::size_t past = comma;
      text::decode_at(text_, past);
      if (auto cut = after(comma, past - comma)) return cut;
    }
  }

  if (total >= kHardCutMinTotal) {
    const std::size_t cut = text::byte_offset_of_scalar(current, kHardCutChars);
    if (cut < current.size()) return cut;
  }
  return std::nullopt;
}

std::optional<std::size_t> detect_boundary(std::string_view previous, std::string_view current,
                                           std::uint64_t total) {
  return BoundaryScanner(current).next(previous, 0, total);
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
