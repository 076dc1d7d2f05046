#pragma once

// Offline recognisers and one-pass decoding on top of the sherpa-onnx C API table, for every
// user of the library in the process: the core's recognition backend and the application's
// on-device Whisper layer. Errors come back as plain texts; each user wraps them in its own
// error type. Nothing here throws: the library's exceptions are caught and turned into texts.

#include <memory>
#include <span>
#include <string>
#include <variant>

#include "backends/stt-sherpa-onnx/sherpa_api.hpp"

namespace vq::sherpa {

// One sherpa-onnx offline recogniser, destroyed with the object through the table that built it.
class Recognizer {
 public:
  Recognizer(const Api* api, const OfflineRecognizer* handle) : api_(api), handle_(handle) {}
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  const Api& api() const { return *api_; }
  const OfflineRecognizer* get() const { return handle_; }

 private:
  const Api* api_;
  const OfflineRecognizer* handle_;
};

// Why an operation produced nothing.
struct Failure {
  std::string message;
};

// A value, or the reason there is none.
template <class T>
using Outcome = std::variant<T, Failure>;

// The message of the exception being handled (call inside a catch block).
std::string current_exception_text();

// Builds a recogniser from `config`; `family` names the model family in error texts.
Outcome<std::unique_ptr<Recognizer>> create_recognizer(const OfflineRecognizerConfig& config,
                                                       const char* family);

// One pass over 16 kHz `samples` on a stream of its own; the "text" of the library's result.
// `hotwords` is the stream option text, or empty for none.
Outcome<std::string> decode_text(const Recognizer& recognizer, std::span<const float> samples,
                                 const std::string& hotwords, const char* family);

}  // namespace vq::sherpa
