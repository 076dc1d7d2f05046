#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vocalquill-dict/extractor.hpp"

namespace vq::dict {

void PrintTo(const RawTerm& t, std::ostream* os) {
  *os << "(" << t.term << ", " << t.source << ")";
}

namespace {

using Terms = std::vector<RawTerm>;

struct Case {
  std::string text;
  Terms expected;
};

void expect_terms(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(extract_terms(c.text), c.expected) << c.text;
}

TEST(ExtractTerms, Headings) {
  expect_terms({
      {"## API Design", {{"API Design", "heading"}, {"API", "abbreviation"}}},
      {"# How to deploy", {}},
      {"# Why this matters", {}},  // the prefix "why " with its blank
      {"# Whyte Manor", {{"Whyte Manor", "heading"}}},
      {"# Summary of results", {}},
      {"# 最佳实践总结", {}},
      {"# Summary", {}},          // a stop word, not only a prefix
      {"# Step 1: Install", {}},  // ASCII colon
      {"# 2024", {}},
      {"# \"Quoted\" title", {}},
      {"# 步驟一：安裝", {{"步驟一：安裝", "heading"}}},  // the full-width colon does not count
      {"## The `kubectl` tool", {{"kubectl", "code"}, {"tool", "heading"}}},
      {"Usage Notes\n===", {}},
      {"Notes on Usage\n---", {{"Notes on Usage", "heading"}}},
      // One candidate per text event: the soft break of a setext heading splits it.
      {"Line one\nLine two\n===", {{"Line one", "heading"}, {"Line two", "heading"}}},
      // No bold inside a heading.
      {"# **Kubernetes** cluster", {{"Kubernetes", "heading"}, {"cluster", "heading"}}},
      {"# Context", {{"Context", "heading"}}},
      // Front matter is read as Markdown: its "key: value" lines form a rejected setext heading.
      {"---\ntitle: Gardening\n---\n", {}},
  });
}

TEST(ExtractTerms, StrongEmphasis) {
  expect_terms({
      {"**Kubernetes**", {{"Kubernetes", "bold"}}},
      {"__Kubernetes__", {{"Kubernetes", "bold"}}},
      {"*Kubernetes*", {}},
      {"**Important:**", {}},
      {"**Note**", {}},
      {"**Error Handling**", {}},  // BOLD_STOP_WORDS
      {"**Context**", {}},         // CODE_STOP_WORDS
      {"**Done**", {}},
      {"** spaced out **", {}},  // not strong emphasis at all
  });
}

TEST(ExtractTerms, InlineCode) {
  const struct {
    std::string code;
    bool valid;
  } cases[] = {
      {"config.yaml", false}, {"node.js", false},        {".env", false},
      {"foo()", false},       {"std::vector", false},    {"a b", false},
      {"x", false},           {"settings.json", false},  {"deps.lock", false},
      {"Context", false},     {"path/to", false},        {"C:\\dir", false},
      {"a=b", false},         {"Array.prototype", true}, {"snake_case", true},
      {"kebab-case", true},   {"README.MD", true},       {"settings.JSON", true},
      {"a\tb", true},         {"trailing.", true},       {"v1.2", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_code_term(c.code), c.valid) << c.code;

  expect_terms({
      {"Run `Array.prototype` and `config.yaml`.", {{"Array.prototype", "code"}}},
      {"**with `snake_case` tooling**", {{"snake_case", "code"}, {"tooling", "bold"}}},
      // A code span is no text: it gives no abbreviation, and does not stop a later one.
      {"`NASA` and NASA", {{"NASA", "code"}, {"NASA", "abbreviation"}}},
      // Code blocks contribute abbreviations only.
      {"```\n**GRPC** `kubectl`\n```\n", {{"GRPC", "abbreviation"}}},
      {"    indented NASA code\n", {{"NASA", "abbreviation"}}},
  });
}

TEST(ExtractTerms, Abbreviations) {
  expect_terms({
      {"NASA and ESA, NASA again", {{"NASA", "abbreviation"}, {"ESA", "abbreviation"}}},
      {"APIs", {}},
      {"MP3", {}},
      {"API_KEY", {}},
      {"使用API的", {}},  // glued to ideographs: no word boundary
      {"ABCDEFG", {}},    // seven letters
      {"IT", {}},         // a stop word
      {"DONE", {}},
      {"TCP/IP", {{"TCP", "abbreviation"}, {"IP", "abbreviation"}}},
      {"使用 API 的", {{"API", "abbreviation"}}},
      {"（SQL）和HTTP。",
       {{"SQL", "abbreviation"}}},                // "和" glues HTTP, full-width brackets do not
      {"ÀBC DEF", {{"DEF", "abbreviation"}}},     // a letter before the run
      {"AB\u0301 CD", {{"CD", "abbreviation"}}},  // a combining mark after the run
      {"ⒶBC", {{"BC", "abbreviation"}}},          // a circled letter is no word character
      {"𝐀API", {}},                               // a letter outside the BMP glues it
      {"API😀 SDK", {{"API", "abbreviation"}, {"SDK", "abbreviation"}}},
      {"ＡＰＩ", {}},  // full-width letters are not ASCII
      {"AWS-SDK", {{"AWS", "abbreviation"}, {"SDK", "abbreviation"}}},
      // Once per call, whatever the place.
      {"# AWS\n\n**AWS** and AWS", {{"AWS", "heading"}, {"AWS", "abbreviation"}, {"AWS", "bold"}}},
  });
}

TEST(ExtractTerms, Wikilinks) {
  expect_terms({
      {"[[Project Alpha|the project]]", {{"Project Alpha", "wikilink"}}},
      {"[[folder/Note]] [[Note.md]] [[back\\slash]]", {}},
      {"[[Note.MD]] [[Note#Section]] ![[diagram.png]]",
       {{"MD", "abbreviation"},
        {"Note.MD", "wikilink"},
        {"Note#Section", "wikilink"},
        {"diagram.png", "wikilink"}}},
      {"[[Alpha]] then [[Alpha]]", {{"Alpha", "wikilink"}, {"Alpha", "wikilink"}}},
      // A failed start is retried one character later, and matches do not overlap.
      {"[[a]b]] [[Real Link]]", {{"Real Link", "wikilink"}}},
      {"[[[Nested]]", {{"[Nested", "wikilink"}}},
      {"[[]] [[ok go]]", {{"ok go", "wikilink"}}},
      {"[[multi\nline]]", {{"multi\nline", "wikilink"}}},
      {"[[ | alias]] [[The]] [[  padded  ]]", {{"padded", "wikilink"}}},
      {"[[unclosed [[Closed]]", {{"unclosed [[Closed", "wikilink"}}},  // "[" may be in a body
      // After every candidate of the Markdown walk, even when written first.
      {"[[Gamma]] **Delta**", {{"Delta", "bold"}, {"Gamma", "wikilink"}}},
      {"`[[InsideCode]]`", {{"[[InsideCode]]", "code"}, {"InsideCode", "wikilink"}}},
  });
}

TEST(ExtractTerms, BaseFilter) {
  const struct {
    std::string s;
    bool valid;
  } cases[] = {
      {"a", false},
      {" ab ", true},
      {std::string(40, 'k'), true},
      {std::string(41, 'k'), false},
      {[] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "字";
         return s;
       }(),
       true},  // 40 characters, 120 bytes
      {"2024", false},
      {"12a", true},
      {"The", false},
      {"Thé", true},
      {"\u3000ab\u3000", true},
      {"\u00A0\u00A0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_term(c.s), c.valid) << c.s;
}

TEST(ExtractTerms, EmptyAndMalformedInput) {
  EXPECT_TRUE(extract_terms("").empty());
  EXPECT_TRUE(extract_frontmatter_terms("").empty());
  // Invalid UTF-8 never fails; the parser replaces what it cannot read.
  EXPECT_EQ(extract_terms("\xFF\xFE NASA **\xC3**"), Terms({{"NASA", "abbreviation"}}));
}

}  // namespace
}  // namespace vq::dict
