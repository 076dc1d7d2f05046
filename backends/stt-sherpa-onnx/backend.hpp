#pragma once

// SherpaOnnxBackend: offline recognition of 16 kHz audio with sherpa-onnx's Qwen3-ASR and
// Fun-ASR Nano model families, output converted to Traditional Chinese for Taiwan.

#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "backends/stt-sherpa-onnx/offline.hpp"
#include "core/shared-types/result.hpp"
#include "core/shared-types/stt_backend.hpp"

namespace vq::sherpa {

// What a successful load produces; immutable and shared by every decode that uses it.
struct LoadedModel {
  SttProviderKind kind;
  std::unique_ptr<Recognizer> recognizer;
};

class SherpaOnnxBackend final : public SttBackend {
 public:
  Result<std::string, SttError> transcribe(std::span<const float> samples,
                                           const SttOpts& opts) override;
  Result<Unit, SttError> load(const SttConfig& config) override;
  void unload() override;
  bool is_ready() const override;

 private:
  std::shared_ptr<const LoadedModel> current() const;

  mutable std::mutex mutex_;  // guards only the slot; never held across a build or a decode
  std::shared_ptr<const LoadedModel> model_;
};

// The builders and decoders, one per model family.
Result<std::unique_ptr<Recognizer>, SttError> build_qwen3_asr_recognizer(const SttConfig& config);
Result<std::unique_ptr<Recognizer>, SttError> build_fun_asr_nano_recognizer(
    const SttConfig& config);
Result<std::string, SttError> decode_qwen3_asr(const Recognizer& recognizer,
                                               std::span<const float> samples, const SttOpts& opts);
Result<std::string, SttError> decode_fun_asr_nano(const Recognizer& recognizer,
                                                  std::span<const float> samples,
                                                  const SttOpts& opts);

}  // namespace vq::sherpa
