#pragma once

// Provider answers of up to 8 MiB whose shape, not their size, would cost a reader dearly if it
// held the whole document: millions of tiny values, elements the reader has no use for, the
// one text it needs at the start or the end of a long array, or that text as one string of the
// whole size. Each with the provider it goes to and what reading it must give (nothing when the
// answer is refused).

#include <optional>
#include <string>
#include <vector>

namespace vq::test {

struct HostileAnswer {
  const char* name;
  const char* provider;
  std::string body;
  std::optional<std::string> text;
};

inline std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() + piece.size() <= bytes) out += piece;
  return out;
}

// `size` is the answer's size in bytes, the room an answer limit of that size leaves.
inline std::vector<HostileAnswer> hostileAnswers(std::size_t size = 8 << 20) {
  const std::size_t room = size - 256;  // for the fixed parts around the repeated one
  std::string zeros = repeated("0,", room);
  zeros.pop_back();
  std::string empties = repeated("{},", room);
  empties.pop_back();
  std::string thinking = repeated(R"({"type":"thinking"},)", room);
  const std::string words = repeated("words ", room);  // read back without the last space
  return {
      {"an array of four million zeros", "openai", "[" + zeros + "]", std::nullopt},
      {"millions of empty choices", "openai", R"({"choices":[)" + empties + "]}", std::nullopt},
      {"the text first, millions of zeros after it", "openai",
       R"({"choices":[{"message":{"content":" ok "}}],"usage":[)" + zeros + "]}", "ok"},
      {"the text block after a million others", "claude",
       R"({"content":[)" + thinking + R"({"type":"text","text":"ok"}]})", "ok"},
      {"the text part before millions of empty parts", "gemini",
       R"({"candidates":[{"content":{"parts":[{"text":"ok"},)" + empties + "]}}]}", "ok"},
      {"megabytes of white space", "openai", repeated(" ", room) + "{}", std::nullopt},
      {"the text one string of the whole size", "openai",
       R"({"choices":[{"message":{"content":")" + words + R"("}}]})",
       words.substr(0, words.size() - 1)},
  };
}

}  // namespace vq::test
