/*
 * Fixes the wording of the prompt templates and the way raw text, terms and instructions are put
 * into them. Sizes are in UTF-8 bytes, so the expected totals follow from the template size minus
 * the placeholders plus what replaces them. The last test checks that the older Gemini functions
 * give the same prompts and requests as the common ones.
 */
#include "backends/llm-common/prompt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "backends/llm-gemini/gemini.hpp"
#include "core/text/utf8.hpp"

namespace vq::llm {
namespace {

// Counts the last line too, which has no line feed after it: 9 line feeds make 10 lines.
std::size_t line_count(std::string_view s) { return std::count(s.begin(), s.end(), '\n') + 1; }

TEST(Prompt, TemplatesAreByteExact) {
  EXPECT_EQ(kDictationTemplate.size(), 499u);
  EXPECT_EQ(line_count(kDictationTemplate), 10u);
  EXPECT_EQ(kDictationTemplateWithTerms.size(), 634u);
  EXPECT_EQ(line_count(kDictationTemplateWithTerms), 13u);
  EXPECT_EQ(kSelectPolishTail.size(), 93u);
  // 台 and 臺 are both three bytes long in UTF-8, so the size checks above cannot tell one from the
  // other.
  EXPECT_TRUE(kDictationTemplate.starts_with("你是一個台灣"));                       // U+53F0
  EXPECT_NE(kDictationTemplate.find("（zh-Hant / 臺灣）"), std::string_view::npos);  // U+81FA
  EXPECT_TRUE(kDictationTemplate.ends_with("標記"));
  EXPECT_TRUE(kSelectPolishTail.starts_with("\n\n只輸出修正後的完整全文"));
  EXPECT_TRUE(kSelectPolishTail.ends_with("。\n\n原文：\n\""));
  // Only these ASCII characters besides line feeds: placeholders, quotes, "- " and "zh-Hant / ".
  for (std::string_view t : {kDictationTemplate, kDictationTemplateWithTerms}) {
    for (char c : t) {
      // The cast matters where char is signed: the bytes of the Chinese characters would be
      // negative there and pass for ASCII.
      if (static_cast<unsigned char>(c) < 0x80) {
        EXPECT_NE(std::string_view("\n\"{}_-/ zhHantrawtexmsli").find(c), std::string_view::npos)
            << c;
      }
    }
  }
}

TEST(Prompt, RawTextGoesInUnchanged) {
  std::string p = build_prompt("你好");
  // 499 bytes, less 10 for {raw_text}, plus 6 for the two characters.
  EXPECT_EQ(p.size(), 495u);
  EXPECT_NE(p.find("\n\"你好\"\n"), std::string::npos);
  EXPECT_NE(build_prompt("").find("：\n\"\"\n\n"), std::string::npos);
  // Quotes and line feeds are not escaped at this stage; that is left to the JSON encoding of the
  // body.
  EXPECT_NE(build_prompt("a\"b\nc").find("\"a\"b\nc\""), std::string::npos);
  EXPECT_EQ(build_prompt_with_terms("你好", {}), p);
}

TEST(Prompt, TermLines) {
  std::vector<std::string> terms = {"Kubernetes", ""};
  std::string p = build_prompt_with_terms("x", terms);
  // {raw_text} takes 10 bytes and {terms_list} 12. They give way to "x", "- Kubernetes", a line
  // feed and "- ", which makes 628. The empty term keeps its line.
  EXPECT_EQ(p.size(), 634u - 10 - 12 + 1 + (2 + 10) + 1 + (2 + 0));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t end = p.find('\n', start);
    // On the last line end is npos; substr cuts the oversized count down to what is left.
    lines.push_back(p.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[4], "- Kubernetes");
  EXPECT_EQ(lines[5], "- ");
  EXPECT_EQ(lines[6], "");
}

TEST(Prompt, RawTextIsSubstitutedBeforeTheTermList) {
  std::vector<std::string> terms = {"T{raw_text}", "{terms_list}"};
  std::string p = build_prompt_with_terms("A{terms_list}B{raw_text}", terms);
  // The raw text goes in first, so its own {terms_list} is then replaced along with the
  // template's. Inserted text is not scanned again, which is why {raw_text} and the {terms_list}
  // inside a term survive.
  const std::string list = "- T{raw_text}\n- {terms_list}";
  EXPECT_NE(p.find("\"A" + list + "B{raw_text}\""), std::string::npos) << p;
  EXPECT_NE(p.find("：\n" + list + "\n\n"), std::string::npos) << p;
  // Without terms the placeholder in the raw text stays.
  EXPECT_NE(build_prompt_with_terms("A{terms_list}", {}).find("\"A{terms_list}\""),
            std::string::npos);
}

TEST(Prompt, SelectPolish) {
  std::string p = build_select_polish_prompt({.raw_text = "Y", .instructions = "X"});
  // 1 byte for X, 93 for the tail, 1 for Y and 1 for the closing quote.
  EXPECT_EQ(p.size(), 96u);
  EXPECT_EQ(p, "X" + std::string(kSelectPolishTail) + "Y\"");
  EXPECT_TRUE(p.ends_with("\n\"Y\""));
  EXPECT_EQ(build_select_polish_prompt({.raw_text = "Y", .instructions = ""}), build_prompt("Y"));
  // A single space is not empty, so it still selects the prompt with instructions.
  EXPECT_TRUE(
      build_select_polish_prompt({.raw_text = "Y", .instructions = " "}).starts_with(" \n\n"));
}

TEST(Prompt, GeminiOlderEntryPointsBuildTheSamePrompts) {
  EXPECT_EQ(gemini::build_prompt("你好{terms_list}"), build_prompt("你好{terms_list}"));
  std::vector<std::string> terms = {"a", "b"};
  gemini::GeminiConfig config("k");
  HttpRequest legacy = gemini::build_request_with_terms("r", terms, config);
  HttpRequest fresh = gemini::build_polish_request({.prompt = build_prompt_with_terms("r", terms),
                                                    .model = config.model,
                                                    .api_key = "k",
                                                    .origin = gemini::kDefaultOrigin});
  EXPECT_EQ(legacy, fresh);
}

}  // namespace
}  // namespace vq::llm
