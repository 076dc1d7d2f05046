/*
 * Works out from the disk alone what keeps a model's folder from loading. A table of relative
 * names per model drives one check, which stops at the first problem and returns it as a sentence
 * fragment. A second text covers files that pass the check and still fail to load.
 */
#include "Vocalquill/Engines/model_folder_check.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vqapp {
namespace fs = std::filesystem;

namespace {

// The tables sherpa-onnx's tokenizers open: Qwen3-ASR's and the Qwen3 tokenizer Fun-ASR Nano
// uses.
constexpr std::array<std::string_view, 6> kQwen3AsrFiles = {
    "conv_frontend.onnx",   "encoder.int8.onnx",    "decoder.int8.onnx",
    "tokenizer/vocab.json", "tokenizer/merges.txt", "tokenizer/tokenizer_config.json"};
constexpr std::array<std::string_view, 6> kFunAsrNanoFiles = {
    "encoder_adaptor.int8.onnx", "llm.int8.onnx",         "embedding.int8.onnx",
    "Qwen3-0.6B/vocab.json",     "Qwen3-0.6B/merges.txt", "Qwen3-0.6B/tokenizer.json"};

}  // namespace

std::span<const std::string_view> requiredModelFiles(SherpaONNXModel model) {
  switch (model) {
    case SherpaONNXModel::qwen3ASR_0_6B:
      return kQwen3AsrFiles;
    case SherpaONNXModel::funASR_Nano_2512:
      return kFunAsrNanoFiles;
  }
  // A value outside the listed cases gets an empty list, so for it modelFolderProblem tests only
  // that the folder exists.
  return {};
}

std::optional<std::string> modelFolderProblem(SherpaONNXModel model, const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    return fmt::format("its folder {} is missing", folder.string());
  }
  for (std::string_view name : requiredModelFiles(model)) {
    const fs::path file = folder / name;
    // Links are followed: a link to a regular file passes, a dangling one counts as missing.
    const auto status = fs::status(file, error);
    if (!fs::exists(status)) return fmt::format("{} is missing from its folder", name);
    if (!fs::is_regular_file(status)) return fmt::format("{} in its folder is not a file", name);
    // Opening is the test the loader will make: permissions, and a file system that refuses.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // The content is not read, so a damaged but readable file passes here and shows only when the
    // load fails.
    if (fd < 0) {
      return fmt::format("{} in its folder cannot be read ({})", name, std::strerror(errno));
    }
    ::close(fd);
  }
  return std::nullopt;
}

std::string modelFilesUnusable(std::string_view shownLog) {
  return fmt::format("its files could not be loaded (one of them may be damaged; the log {} has "
                     "the details)",
                     shownLog);
}

}  // namespace vqapp
