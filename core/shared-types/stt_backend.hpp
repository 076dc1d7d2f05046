#pragma once

// Types of local recognition inside the core: the model family, the voice-activity detector
// and the recogniser configuration, the options of one pass and the backend's error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/shared-types/result.hpp"

namespace vq {

enum class SttProviderKind : std::uint8_t { Qwen3Asr, FunAsrNano };

struct VadParams {
  std::string model_path;
  float threshold = 0;
  float min_silence_duration = 0;
  float min_speech_duration = 0;
  float max_speech_duration = 0;
  bool operator==(const VadParams&) const = default;
};

struct VadConfig {
  struct Silero : VadParams {
    bool operator==(const Silero&) const = default;
  };
  struct TenVad : VadParams {
    bool operator==(const TenVad&) const = default;
  };
  std::variant<Silero, TenVad> value;

  const VadParams& params() const {
    return std::visit([](const auto& v) -> const VadParams& { return v; }, value);
  }
  bool operator==(const VadConfig&) const = default;
};

struct SttConfig {
  std::string model_dir;
  std::uint32_t num_threads = 4;
  SttProviderKind provider = SttProviderKind::Qwen3Asr;
  std::optional<VadConfig> vad_config;
  bool operator==(const SttConfig&) const = default;
};

struct SttOpts {
  std::optional<std::string> language_hint;
  std::vector<std::string> hotwords;
  std::uint32_t sample_rate = 16000;
  bool operator==(const SttOpts&) const = default;
};

struct SttError {
  struct NotLoaded {
    bool operator==(const NotLoaded&) const = default;
  };
  struct ModelLoad {
    std::string message;
    bool operator==(const ModelLoad&) const = default;
  };
  struct Inference {
    std::string message;
    bool operator==(const Inference&) const = default;
  };
  struct InvalidAudio {
    std::string message;
    bool operator==(const InvalidAudio&) const = default;
  };
  std::variant<NotLoaded, ModelLoad, Inference, InvalidAudio> value;

  std::string to_string() const;
  bool operator==(const SttError&) const = default;
};

// A local recogniser as the core drives it. `load` and `transcribe` block while a model loads or
// audio is decoded, so callers run them on the runtime's pool for blocking work, never on the
// runtime thread or the thread that polls an asynchronous call. Implementations take no lock
// across a load or a decode: several transcriptions may run at once on the same model.
class SttBackend {
 public:
  virtual ~SttBackend() = default;
  // Text of `samples` (16 kHz mono). The samples are only read during the call. With no
  // samples it answers at once, without blocking.
  virtual Result<std::string, SttError> transcribe(std::span<const float> samples,
                                                   const SttOpts& opts) = 0;
  // Builds the recogniser of `config` and keeps it in place of any earlier one.
  virtual Result<Unit, SttError> load(const SttConfig& config) = 0;
  virtual void unload() = 0;
  virtual bool is_ready() const = 0;
};

}  // namespace vq
