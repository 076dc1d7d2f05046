#pragma once

// Candidate terms of one Markdown note. Pure functions: no files, no state between calls, no
// failures; any text, however malformed, gives a (possibly empty) list.

#include <string>
#include <string_view>
#include <vector>

namespace vq::dict {

// One candidate: the text as written (trimmed as its kind prescribes) and the kind of place it
// came from: "heading", "bold", "code", "abbreviation", "wikilink" or "frontmatter".
struct RawTerm {
  std::string term;
  std::string source;
  bool operator==(const RawTerm&) const = default;
};

// Headings, strong emphasis, inline code and upper-case abbreviations in document order, then
// the targets of "[[...]]" links in text order.
std::vector<RawTerm> extract_terms(std::string_view text);

// Receives candidates one by one; the views last only for the call.
class TermSink {
 public:
  virtual void add(std::string_view term, std::string_view source) = 0;

 protected:
  ~TermSink() = default;
};

// extract_terms handing each candidate to `sink` in the same order instead of building a list.
// `known_valid_utf8` spares the check of a text the caller has already checked.
void extract_terms_to(std::string_view text, TermSink& sink, bool known_valid_utf8 = false);

// Tags and aliases of the note's leading "---" block: inline values first, then block lists.
std::vector<RawTerm> extract_frontmatter_terms(std::string_view text);

bool is_valid_term(std::string_view s);
bool is_valid_heading(std::string_view s);
bool is_valid_bold_term(std::string_view s);
bool is_valid_code_term(std::string_view s);
bool is_valid_abbreviation(std::string_view s);
bool is_file_extension(std::string_view x);

// The byte ranges of the runs of two or more upper-case ASCII letters that stand as words of
// their own (the characters on either side, if any, are no word characters), left to right.
struct Span {
  std::size_t begin;
  std::size_t end;
  bool operator==(const Span&) const = default;
};
std::vector<Span> find_uppercase_words(std::string_view text);

// The bodies of "[[body]]" links, left to right without overlap; a body is at least one
// character and holds no "]" (line breaks included).
std::vector<std::string_view> find_wikilink_bodies(std::string_view text);

}  // namespace vq::dict
