/*
 * Feeds a table of note texts to extract_frontmatter_terms and compares the terms it returns, in
 * order and with repeats, with the expected list. A helper reduces each RawTerm to its text after
 * checking its source label, so the rows can stay plain strings. The rows cover which opening and
 * closing lines delimit a block, how inline values are parsed and filtered, and how block lists
 * begin and end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/vocalquill-dict/extractor.hpp"

namespace vq::dict {
namespace {

std::vector<std::string> frontmatter(const std::string& text) {
  std::vector<std::string> terms;
  for (const RawTerm& t : extract_frontmatter_terms(text)) {
    EXPECT_EQ(t.source, "frontmatter");
    terms.push_back(t.term);
  }
  return terms;
}

TEST(FrontMatter, Variants) {
  // Expected terms follow the order of the text, so an alias comes first where it is written
  // first. The row with five inline tags keeps only "bb": the single letter, the number, the
  // common word and the empty string all drop out.
  const struct {
    std::string text;
    std::vector<std::string> terms;
  } cases[] = {
      {"---\ntags: [ai, \"machine learning\", 'nlp']\naliases: ML\n---\n# Body",
       {"ai", "machine learning", "nlp", "ML"}},
      {"---\ntags:\n  - linux\n  - linux\n---\n", {"linux"}},
      {"---\ntags: [linux]\naliases:\n- linux\n---\n", {"linux"}},
      {"---\ntags: [x1, x1]\n---\n", {"x1", "x1"}},  // inline values are not de-duplicated
      {"\n\n---\ntags: x1\n---", {"x1"}},
      {" ---\ntags: x1\n---", {}},
      {"\r\n---\ntags: x1\n---", {}},
      {"\xEF\xBB\xBF---\ntags: x1\n---", {}},
      {"---\ntags: x1\n", {}},  // never closed
      {"---\ntags: [\" spaced \"]\n---", {" spaced "}},
      {"---\nTags: abc\ntag: abc\n---", {}},
      {"---\ntags: [a, bb, 2024, the, \"\"]\n---", {"bb"}},
      {"---\ntags: ab\n----\n", {"ab"}},
      {"---\ntags: ab\n---x\n", {"ab"}},
      {"---tags: ab\n---", {"ab"}},  // the opening line's rest belongs to the block
      {"---\r\ntags: ab\r\n---\r\n", {"ab"}},
      {"---\n  aliases:   \"Big Name\"  \n---", {"Big Name"}},
      {"---\ntags: [unclosed, list\n---", {"[unclosed, list"}},
      // Block lists: blank lines and bare dashes keep the list open, any other line ends it.
      {"---\ntitle: x\ntags:\n  - one1\n\n  -\n  - \"two2\"\nauthor: me\n  - three3\n---",
       {"one1", "two2"}},
      {"---\naliases:\n  - Alias One\ntags:\n  - tag1\n---", {"Alias One", "tag1"}},
      {"---\ntags: inline1\n  - notlisted\n---", {"inline1"}},
      {"---\nkeywords:\n  - ignored\n---", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(frontmatter(c.text), c.terms) << c.text;
}

}  // namespace
}  // namespace vq::dict
