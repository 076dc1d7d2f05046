#include "core/vocalquill-dict/extractor.hpp"

#include <cmark.h>

#include <algorithm>
#include <memory>

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/vocalquill-dict/word_lists.hpp"

namespace vq::dict {
namespace {

constexpr std::size_t kMinTermChars = 2;
constexpr std::size_t kMaxTermChars = 40;
constexpr std::size_t kMaxAbbreviationChars = 6;

// Every entry is one byte, so a set of bytes tests them all at once.
static_assert(std::all_of(CODE_FORBIDDEN_CHARS.begin(), CODE_FORBIDDEN_CHARS.end(),
                          [](std::string_view c) { return c.size() == 1; }));

struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }

bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether `List` holds `s` lower-cased. Short ASCII text, the usual case, is lower-cased on the
// stack; longer ASCII text keeps its length when lower-cased and cannot match at all.
template <const auto& List>
bool holds_lowered(std::string_view s) {
  constexpr std::size_t kLongest = longest_entry(List);
  if (!is_ascii(s)) return holds<List>(text::to_lower(s));
  if (s.size() > kLongest) return false;
  char buf[kLongest];
  for (std::size_t i = 0; i < s.size(); ++i) {
    buf[i] = (s[i] >= 'A' && s[i] <= 'Z') ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
  }
  return holds<List>(std::string_view(buf, s.size()));
}

// Whether `list` holds an entry with this term and source.
bool has_entry(const std::vector<RawTerm>& list, std::string_view term, std::string_view source) {
  return std::any_of(list.begin(), list.end(),
                     [&](const RawTerm& t) { return t.source == source && t.term == term; });
}

// Trimmed first, then every leading and trailing double quote, then every single quote: blanks
// inside the quotes survive.
std::string_view unquote(std::string_view s) {
  s = text::trim(s);
  for (char q : {'"', '\''}) {
    while (!s.empty() && s.front() == q) s.remove_prefix(1);
    while (!s.empty() && s.back() == q) s.remove_suffix(1);
  }
  return s;
}

std::vector<std::string_view> split_lines(std::string_view block) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = block.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(block.substr(start));
      return lines;
    }
    lines.push_back(block.substr(start, nl - start));
    start = nl + 1;
  }
}

// The front-matter block of `text` (between the opening "---" and the next "\n---"), if any.
bool frontmatter_block(std::string_view text, std::string_view& block) {
  const std::size_t start = text.find_first_not_of('\n');
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  if (!text.starts_with("---")) return false;
  text.remove_prefix(3);
  const std::size_t close = text.find("\n---");
  if (close == std::string_view::npos) return false;
  block = text.substr(0, close);
  return true;
}

// The walk's state for one call: the sink and the abbreviations already added by this call.
struct Walk {
  TermSink& sink;
  std::vector<std::string_view> abbreviations;  // views into the parsed document
};

void add_abbreviations(std::string_view text, Walk& walk) {
  for (const Span& span : find_uppercase_words(text)) {
    const std::string_view m = text.substr(span.begin, span.end - span.begin);
    if (std::find(walk.abbreviations.begin(), walk.abbreviations.end(), m) !=
        walk.abbreviations.end()) {
      continue;
    }
    if (is_valid_abbreviation(m)) {
      walk.abbreviations.push_back(m);
      walk.sink.add(m, "abbreviation");
    }
  }
}

void on_text(std::string_view raw, bool in_heading, bool in_bold, Walk& walk) {
  const std::string_view t = text::trim(raw);
  if (t.empty()) return;
  if (in_heading) {
    if (is_valid_heading(t)) walk.sink.add(t, "heading");
  } else if (in_bold) {
    if (is_valid_bold_term(t)) walk.sink.add(t, "bold");
  }
  add_abbreviations(raw, walk);
}

class VectorSink final : public TermSink {
 public:
  explicit VectorSink(std::vector<RawTerm>& out) : out_(out) {}
  void add(std::string_view term, std::string_view source) override {
    out_.push_back({std::string(term), std::string(source)});
  }

 private:
  std::vector<RawTerm>& out_;
};

std::string_view literal_of(cmark_node* node) {
  const char* lit = cmark_node_get_literal(node);
  return lit ? std::string_view(lit) : std::string_view();
}

}  // namespace

bool is_valid_term(std::string_view s) {
  const std::string_view t = text::trim(s);
  const std::size_t chars = text::scalar_count(t);
  if (chars < kMinTermChars || chars > kMaxTermChars) return false;
  if (all_ascii_digits(t)) return false;
  return !holds_lowered<STOP_WORDS>(t);
}

bool is_valid_heading(std::string_view s) {
  if (!is_valid_term(s)) return false;
  if (contains(s, ':')) return false;
  if (starts_with_any(HEADING_STOP_PREFIXES, text::to_lower(s))) return false;
  return !(s.front() == '"' || s.front() == '\'');
}

bool is_valid_bold_term(std::string_view s) {
  if (!is_valid_term(s)) return false;
  if (contains(s, ':')) return false;
  return !holds_lowered<BOLD_STOP_WORDS>(s) && !holds_lowered<CODE_STOP_WORDS>(s);
}

bool is_valid_code_term(std::string_view s) {
  if (!is_valid_term(s)) return false;
  static const std::string forbidden = [] {
    std::string bytes;
    for (std::string_view c : CODE_FORBIDDEN_CHARS) bytes += c;
    return bytes;
  }();
  if (s.find_first_of(forbidden) != std::string_view::npos) return false;
  if (s.find_first_of("/\\ :") != std::string_view::npos) return false;
  if (holds_lowered<CODE_STOP_WORDS>(s)) return false;
  if (s.starts_with('.')) return false;
  const std::size_t dot = s.rfind('.');
  return dot == std::string_view::npos || !is_file_extension(s.substr(dot + 1));
}

bool is_file_extension(std::string_view x) { return !x.empty() && holds<FILE_LIKE_EXTENSIONS>(x); }

bool is_valid_abbreviation(std::string_view s) {
  if (!is_valid_term(s)) return false;
  if (text::scalar_count(s) > kMaxAbbreviationChars) return false;
  return !holds<ABBREVIATION_STOP_WORDS>(s);
}

std::vector<Span> find_uppercase_words(std::string_view text) {
  // A run of [A-Z] is a word of its own only as a whole: inside a longer run of word characters
  // no shorter piece can have a word boundary on both sides.
  std::vector<Span> spans;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_upper_ascii(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_upper_ascii(text[end])) ++end;
    if (end - i >= 2) {
      std::size_t before = i;
      const auto prev = text::decode_before(text, before);
      std::size_t after = end;
      const bool prev_ok = !prev || !text::is_word_char(*prev);
      const bool next_ok = end == text.size() || !text::is_word_char(text::decode_at(text, after));
      if (prev_ok && next_ok) spans.push_back({i, end});
    }
    i = end;
  }
  return spans;
}

std::vector<std::string_view> find_wikilink_bodies(std::string_view text) {
  std::vector<std::string_view> bodies;
  // The first "]" at or after a position only moves forward as the position does, so remember
  // it: text full of "[[" and no "]" stays linear.
  std::size_t close = 0;
  std::size_t i = 0;
  while (true) {
    i = text.find("[[", i);
    if (i == std::string_view::npos) break;
    const std::size_t body = i + 2;
    if (close < body) close = text.find(']', body);
    if (close == std::string_view::npos) break;
    if (close > body && close + 1 < text.size() && text[close + 1] == ']') {
      bodies.push_back(text.substr(body, close - body));
      i = close + 2;
    } else {
      ++i;
    }
  }
  return bodies;
}

std::vector<RawTerm> extract_terms(std::string_view text) {
  std::vector<RawTerm> out;
  VectorSink sink(out);
  extract_terms_to(text, sink);
  return out;
}

void extract_terms_to(std::string_view text, TermSink& sink, bool known_valid_utf8) {
  Walk walk{sink, {}};
  // cmark's own UTF-8 repair is a second pass over every byte; valid text (every note of a scan)
  // needs none.
  const bool valid = known_valid_utf8 || text::is_valid(text);
  const int options = valid ? CMARK_OPT_DEFAULT : CMARK_OPT_VALIDATE_UTF8;
  std::unique_ptr<cmark_node, NodeDeleter> doc(
      cmark_parse_document(text.data(), text.size(), options));
  if (doc) {
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(doc.get()));
    bool in_heading = false;
    bool in_bold = false;
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      const bool enter = ev == CMARK_EVENT_ENTER;
      switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HEADING:
          in_heading = enter;
          break;
        case CMARK_NODE_STRONG:
          in_bold = enter;
          break;
        case CMARK_NODE_TEXT:
          on_text(literal_of(node), in_heading, in_bold, walk);
          break;
        case CMARK_NODE_CODE_BLOCK:
          // A code block's content is text of its own, never inside a heading or emphasis.
          on_text(literal_of(node), false, false, walk);
          break;
        case CMARK_NODE_CODE: {
          const std::string_view t = text::trim(literal_of(node));
          if (is_valid_code_term(t)) sink.add(t, "code");
          break;
        }
        default:
          break;
      }
    }
  }

  for (std::string_view body : find_wikilink_bodies(text)) {
    const std::string_view target = text::trim(body.substr(0, body.find('|')));
    if (is_valid_term(target) && target.find_first_of("/\\") == std::string_view::npos &&
        !target.ends_with(".md")) {
      sink.add(target, "wikilink");
    }
  }
}

std::vector<RawTerm> extract_frontmatter_terms(std::string_view text) {
  std::vector<RawTerm> out;
  std::string_view block;
  if (!frontmatter_block(text, block)) return out;
  std::vector<std::string_view> lines = split_lines(block);
  for (auto& line : lines) line = text::trim(line);

  // Inline values: "tags: a" or "tags: [a, "b c", 'd']".
  for (std::string_view line : lines) {
    std::string_view value;
    if (line.starts_with("tags:")) {
      value = line.substr(5);
    } else if (line.starts_with("aliases:")) {
      value = line.substr(8);
    } else {
      continue;
    }
    value = text::trim(value);
    if (value.empty()) continue;
    std::vector<std::string_view> items;
    if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
      std::string_view inner = value.substr(1, value.size() - 2);
      std::size_t start = 0;
      while (true) {
        const std::size_t comma = inner.find(',', start);
        items.push_back(
            inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    } else {
      items.push_back(value);
    }
    for (std::string_view item : items) {
      item = unquote(item);
      if (is_valid_term(item)) out.push_back({std::string(item), "frontmatter"});
    }
  }

  // Block lists under a key whose inline value is empty.
  bool in_tags = false;
  bool in_aliases = false;
  for (std::string_view line : lines) {
    if (line.starts_with("tags:")) {
      in_tags = text::trim(line.substr(5)).empty();
      in_aliases = false;
    } else if (line.starts_with("aliases:")) {
      in_aliases = text::trim(line.substr(8)).empty();
      in_tags = false;
    } else if ((in_tags || in_aliases) && line.starts_with("- ")) {
      const std::string_view item = unquote(line.substr(2));
      if (is_valid_term(item) && !has_entry(out, item, "frontmatter")) {
        out.push_back({std::string(item), "frontmatter"});
      }
    } else if (!line.empty() && !line.starts_with('-')) {
      in_tags = false;
      in_aliases = false;
    }
  }
  return out;
}

}  // namespace vq::dict
