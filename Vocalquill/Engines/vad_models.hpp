#pragma once

// The voice-activity detector both local engines use: the user's choice, its model file (fetched
// from the model release location when missing) and the detector configuration built from the
// user's tuning values. Each engine runs these steps with its own log texts and category.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Engines/model_catalog.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/http.hpp"

namespace vqapp {

class Defaults;
class Logger;

// Only the exact text "ten_vad" under "vadEngine" selects TEN; anything else means Silero.
bool isTenVadSelected(const Defaults& defaults);

// The configuration of the chosen detector from its four tuning values; a stored value of
// exactly 0 (or none) takes the detector's default, every other value is used as stored.
VadConfig makeVadConfig(const Defaults& defaults, bool useTen, const std::string& modelPath);

// Whether a file can be an ONNX model at all: large enough and opening with a field of the
// model record. An error page or a truncated answer fails this before it is stored under the
// model's name, where the detector would refuse it at every dictation start.
bool isPlausibleOnnxModel(const std::filesystem::path& file);

class VadModelStore {
 public:
  // Whose log texts to write: the sherpa-onnx engine's ("speech") or the Whisper engine's
  // ("localwhisper").
  enum class Voice { sherpa, localWhisper };

  struct Environment {
    std::shared_ptr<Queue> main;
    std::shared_ptr<Http> http;
    ModelSources sources = ModelSources::builtIn();
    std::chrono::milliseconds noProgressTimeout{60000};
  };

  using Completion = std::function<void(std::optional<std::filesystem::path>)>;

  VadModelStore(Environment environment, Voice voice);

  // Main queue. The local model file's path once it exists, or none when it could not be
  // fetched. `completion` runs on the main queue.
  void ensureVadModel(bool useTen, Completion completion);
  // Main queue. Fetches `remote` to `local`, which it never replaces. One fetch of a file runs at
  // a time in the process: a request while one is under way waits for it and gets its outcome.
  // A whole model that another program put in place meanwhile is used.
  void downloadVadModel(std::string remote, std::filesystem::path local, std::string logName,
                        Completion completion);

 private:
  const Logger& logger() const;
  void logFailure(const std::string& logName, const std::string& reason) const;

  Environment env_;
  Voice voice_;
};

}  // namespace vqapp
