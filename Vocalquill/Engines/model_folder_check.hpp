#pragma once

// What a local model's folder must hold for sherpa-onnx to load it, checked before the load so
// that a broken install is named in the user's words: the loader itself only says that it
// returned no recogniser, and prints the real cause where the user never looks.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Vocalquill/Engines/model_catalog.hpp"

namespace vqapp {

// The files the loader reads, relative to the model's folder, in the order they are checked:
// the model's networks, then its tokenizer's tables.
std::span<const std::string_view> requiredModelFiles(SherpaONNXModel model);

// What is wrong with `folder` as the model's folder ("Qwen3-0.6B/vocab.json is missing from its
// folder"): the first required file that is missing, not a file, or cannot be read. None when
// every one of them can be read.
std::optional<std::string> modelFolderProblem(SherpaONNXModel model,
                                              const std::filesystem::path& folder);

// Why a model whose files are all in place still did not load, in the user's words; the
// loader's own text belongs in the log, which the text names by its place `shownLog` (as
// StandardLogSink::shownStoreFile gives it).
std::string modelFilesUnusable(std::string_view shownLog);

}  // namespace vqapp
