#pragma once

// The on-device Whisper recogniser as the local Whisper engine uses it: create one from a model
// folder, transcribe 16 kHz mono samples with fixed decoding settings. Both operations are
// asynchronous; their completions run on the main queue given to the platform.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp {

// The decoding settings every pass asks for.
struct WhisperDecodingOptions {
  enum class Task { transcribe, translate };
  Task task = Task::transcribe;
  std::optional<std::string> language = "zh";
  bool detectLanguage = false;
  float temperature = 0.0f;
  float temperatureIncrementOnFallback = 0.2f;
  int temperatureFallbackCount = 5;
  int sampleLength = 224;
  int topK = 5;
  bool usePrefillPrompt = true;
  bool usePrefillCache = true;
  bool skipSpecialTokens = false;
  bool withoutTimestamps = false;
  bool wordTimestamps = false;
  float windowClipTime = 1.0f;
  bool suppressBlank = false;
  float compressionRatioThreshold = 2.4f;
  float logProbThreshold = -1.0f;
  float firstTokenLogProbThreshold = -1.5f;
  float noSpeechThreshold = 0.6f;
  bool chunking = false;
  bool verbose = false;

  bool operator==(const WhisperDecodingOptions&) const = default;
};

struct WhisperTranscription {
  std::string text;
};

using WhisperTranscribeResult = std::variant<std::vector<WhisperTranscription>, std::string>;

class WhisperRecognizer {
 public:
  virtual ~WhisperRecognizer() = default;
  // The results in order, or the error text.
  virtual void transcribe(std::vector<float> samples, const WhisperDecodingOptions& options,
                          std::function<void(WhisperTranscribeResult)> done) = 0;
};

using WhisperCreateResult = std::variant<std::shared_ptr<WhisperRecognizer>, std::string>;

class WhisperPlatform {
 public:
  virtual ~WhisperPlatform() = default;
  // Loads the models of `modelFolder` (its own logging off); the recogniser or the error text.
  virtual void createRecognizer(const std::filesystem::path& modelFolder,
                                std::function<void(WhisperCreateResult)> done) = 0;
};

// The three files of a sherpa-onnx Whisper export ("base-encoder.int8.onnx",
// "base-decoder.int8.onnx", "base-tokens.txt", ...).
struct WhisperModelFiles {
  std::string encoder;
  std::string decoder;
  std::string tokens;
  bool operator==(const WhisperModelFiles&) const = default;
};

// Picks the export's files among `names`: a name ending in "encoder.int8.onnx" before one ending
// in "encoder.onnx" (the quantised models are smaller and faster on a CPU), the same for the
// decoder, and one ending in "tokens.txt"; the first in name order where several fit. The error
// text names the missing file.
std::variant<WhisperModelFiles, std::string> pickWhisperModelFiles(std::vector<std::string> names);

// The longest stretch the recogniser decodes in one pass: the model sees 30 seconds at most,
// and its decoder needs some silence after the speech to find the end.
inline constexpr std::size_t kWhisperWindowSamples = 28 * 16000;

// Cuts `count` samples into consecutive windows of at most kWhisperWindowSamples, as even as
// possible (so no window is a sliver); (offset, length) pairs in order, none for no samples.
std::vector<std::pair<std::size_t, std::size_t>> whisperWindows(std::size_t count);

}  // namespace vqapp
