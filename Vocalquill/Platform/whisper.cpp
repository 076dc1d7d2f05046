/*
 * Chooses a model's files from a list of names and divides a recording into windows short enough
 * for one decoding pass. Both are pure calculations that touch neither files nor audio.
 */
#include "Vocalquill/Platform/whisper.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace vqapp {
namespace {

bool endsWith(const std::string& name, std::string_view tail) {
  return name.size() >= tail.size() &&
         name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// The first name (in name order) ending with the first tail of `tails` that any name ends with.
std::optional<std::string> firstEndingWith(const std::vector<std::string>& sortedNames,
                                           std::initializer_list<std::string_view> tails) {
  // Tails form the outer loop, so their order outranks name order: with "a-encoder.onnx" and
  // "b-encoder.int8.onnx", the second is picked.
  for (auto tail : tails) {
    for (const auto& name : sortedNames) {
      if (endsWith(name, tail)) return name;
    }
  }
  return std::nullopt;
}

}  // namespace

std::variant<WhisperModelFiles, std::string> pickWhisperModelFiles(std::vector<std::string> names) {
  // Sorting makes the choice independent of the order in which the caller lists the names.
  std::sort(names.begin(), names.end());
  auto encoder = firstEndingWith(names, {"encoder.int8.onnx", "encoder.onnx"});
  if (!encoder) return std::string("no Whisper encoder model (a file ending in encoder.onnx)");
  auto decoder = firstEndingWith(names, {"decoder.int8.onnx", "decoder.onnx"});
  if (!decoder) return std::string("no Whisper decoder model (a file ending in decoder.onnx)");
  auto tokens = firstEndingWith(names, {"tokens.txt"});
  if (!tokens) return std::string("no Whisper token table (a file ending in tokens.txt)");
  return WhisperModelFiles{*encoder, *decoder, *tokens};
}

std::vector<std::pair<std::size_t, std::size_t>> whisperWindows(std::size_t count) {
  std::vector<std::pair<std::size_t, std::size_t>> windows;
  if (count == 0) return windows;
  // Rounds up to the fewest windows that fit. For 1000000 samples and a window of 448000, n is 3;
  // the division leaves 333333 with remainder 1, giving lengths 333334, 333333 and 333333 at
  // offsets 0, 333334 and 666667.
  const std::size_t n = (count + kWhisperWindowSamples - 1) / kWhisperWindowSamples;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The first `count % n` windows take one sample more.
    std::size_t length = count / n + (i < count % n ? 1 : 0);
    windows.emplace_back(offset, length);
    offset += length;
  }
  return windows;
}

}  // namespace vqapp
