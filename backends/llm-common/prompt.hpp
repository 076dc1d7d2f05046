#pragma once

// The Traditional Chinese polishing prompts. The templates' bytes are part of the product:
// providers were tuned against exactly this wording. Header-only, so the Gemini family's older
// entry points use the same templates without linking llm-common (which links the families).

#include <span>
#include <string>
#include <string_view>

namespace vq::llm {

// The dictation template without terms: 499 bytes, 10 lines, one "{raw_text}".
inline constexpr std::string_view kDictationTemplate =
    "你是一個台灣技術工作者的聽寫助理。使用者剛剛說：\n"
    "\"{raw_text}\"\n"
    "\n"
    "請潤飾成完整、專業、可以直接送出的文字。\n"
    "- 中英混雜時保持原樣，不要強制翻譯\n"
    "- 輸出一律使用繁體中文（zh-Hant / 臺灣），即使輸入是簡體也要轉為繁體\n"
    "- 移除口語贅字（嗯、啊、那個）\n"
    "- 糾正明顯的語意錯誤但不要過度改寫\n"
    "- 保留技術術語的正確拼寫\n"
    "- 只輸出潤飾後的文字，不要加任何前言、解釋或標記";
// The dictation template with a "{terms_list}" line: 634 bytes, 13 lines.
inline constexpr std::string_view kDictationTemplateWithTerms =
    "你是一個台灣技術工作者的聽寫助理。使用者剛剛說：\n"
    "\"{raw_text}\"\n"
    "\n"
    "以下是使用者的專屬術語，如果語音辨識結果中有相似的發音或拼寫，請修正為正確形式：\n"
    "{terms_list}\n"
    "\n"
    "請潤飾成完整、專業、可以直接送出的文字。\n"
    "- 中英混雜時保持原樣，不要強制翻譯\n"
    "- 輸出一律使用繁體中文（zh-Hant / 臺灣），即使輸入是簡體也要轉為繁體\n"
    "- 移除口語贅字（嗯、啊、那個）\n"
    "- 糾正明顯的語意錯誤但不要過度改寫\n"
    "- 保留技術術語的正確拼寫\n"
    "- 只輸出潤飾後的文字，不要加任何前言、解釋或標記";
// Put between select-and-polish instructions and the quoted raw text: 93 bytes.
inline constexpr std::string_view kSelectPolishTail =
    "\n\n只輸出修正後的完整全文，不要加任何前言、解釋或標記。\n\n原文：\n\"";
// The prompt of a key check.
inline constexpr std::string_view kVerifyPrompt = "test";

struct SelectPromptArgs {
  std::string_view raw_text;
  std::string_view instructions;
};

namespace detail {

// One left-to-right pass; inserted text is not scanned again.
inline std::string replace_all(std::string_view text, std::string_view pattern,
                               std::string_view replacement) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(pattern, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    pos = hit + pattern.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace detail

// The dictation prompt without terms.
inline std::string build_prompt(std::string_view raw_text) {
  return detail::replace_all(kDictationTemplate, "{raw_text}", raw_text);
}

// The dictation prompt, with a "- {term}" line per term when there are any. The raw text goes
// in first, so a "{terms_list}" the user dictated is filled too.
inline std::string build_prompt_with_terms(std::string_view raw_text,
                                           std::span<const std::string> custom_terms) {
  if (custom_terms.empty()) return build_prompt(raw_text);
  std::string terms_list;
  for (std::size_t i = 0; i < custom_terms.size(); ++i) {
    if (i > 0) terms_list += '\n';
    terms_list += "- ";
    terms_list += custom_terms[i];
  }
  return detail::replace_all(
      detail::replace_all(kDictationTemplateWithTerms, "{raw_text}", raw_text), "{terms_list}",
      terms_list);
}

// The user's instructions, the tail and the quoted raw text; empty instructions give the
// dictation prompt without terms.
inline std::string build_select_polish_prompt(const SelectPromptArgs& args) {
  if (args.instructions.empty()) return build_prompt(args.raw_text);
  std::string prompt(args.instructions);
  prompt += kSelectPolishTail;
  prompt += args.raw_text;
  prompt += '"';
  return prompt;
}

}  // namespace vq::llm
