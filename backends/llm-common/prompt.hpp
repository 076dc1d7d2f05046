#pragma once

// The Traditional Chinese polishing prompts. The templates' bytes are part of the product:
// providers were tuned against exactly this wording.

#include <span>
#include <string>
#include <string_view>

namespace vq::llm {

// The dictation template without terms: 499 bytes, 10 lines, one "{raw_text}".
extern const std::string_view kDictationTemplate;
// The dictation template with a "{terms_list}" line: 634 bytes, 13 lines.
extern const std::string_view kDictationTemplateWithTerms;
// Put between select-and-polish instructions and the quoted raw text: 93 bytes.
extern const std::string_view kSelectPolishTail;
// The prompt of a key check.
inline constexpr std::string_view kVerifyPrompt = "test";

// The dictation prompt without terms.
std::string build_prompt(std::string_view raw_text);

// The dictation prompt, with a "- {term}" line per term when there are any. The raw text goes
// in first, so a "{terms_list}" the user dictated is filled too.
std::string build_prompt_with_terms(std::string_view raw_text,
                                    std::span<const std::string> custom_terms);

struct SelectPromptArgs {
  std::string_view raw_text;
  std::string_view instructions;
};

// The user's instructions, the tail and the quoted raw text; empty instructions give the
// dictation prompt without terms.
std::string build_select_polish_prompt(const SelectPromptArgs& args);

}  // namespace vq::llm
