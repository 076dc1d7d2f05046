#pragma once

// Which model each speech engine runs, in the names the settings store: the engine as
// "sttProvider" holds it, a sherpa-onnx model as "selectedSherpaModelID" holds it, a Whisper size
// as "whisperModel" holds it. The coordinator builds its engine by these rules, the General tab
// shows the model by them and the model catalog and the Whisper engine find their folders by
// them, so none of them can disagree.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vqapp::settings {

// A local sherpa-onnx engine and the one model it runs.
struct SherpaEngineModel {
  std::string_view engine;  // "Qwen3ASR"
  std::string_view model;   // "qwen3-asr-0.6b"
};

inline constexpr std::array<SherpaEngineModel, 2> kSherpaEngineModels = {{
    {"Qwen3ASR", "qwen3-asr-0.6b"},
    {"FunASR", "fun-asr-nano-2512"},
}};

// The model of a sherpa-onnx engine; nothing for the other engines and for unknown names.
constexpr std::optional<std::string_view> sherpaModelOf(std::string_view engine) {
  for (const auto& pair : kSherpaEngineModels) {
    if (pair.engine == engine) return pair.model;
  }
  return std::nullopt;
}

// The sherpa-onnx engine that runs a model; nothing for an unknown id.
constexpr std::optional<std::string_view> engineOfSherpaModel(std::string_view model) {
  for (const auto& pair : kSherpaEngineModels) {
    if (pair.model == model) return pair.engine;
  }
  return std::nullopt;
}

// The model a sherpa-onnx engine runs, given the stored pick. Where a system recogniser can stand
// in for a missing model, the pick must name the engine's own model, or the model counts as
// missing (nothing). Where nothing can stand in, the engine runs its own model whatever the pick
// holds, as the General tab's Model picker shows it. Nothing for the other engines.
constexpr std::optional<std::string_view> sherpaModelInUse(std::string_view engine,
                                                           std::string_view storedPick,
                                                           bool systemRecognizerCanStandIn) {
  const auto own = sherpaModelOf(engine);
  if (!own || (storedPick != *own && systemRecognizerCanStandIn)) return std::nullopt;
  return own;
}

// The folder of a Whisper size's model: "openai_whisper-" and the size ("openai_whisper-base").
std::string whisperModelFolderName(std::string_view size);

}  // namespace vqapp::settings
