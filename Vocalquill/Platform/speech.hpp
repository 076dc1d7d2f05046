#pragma once

// The system speech recognisers the two system engines run on: a buffer-based recogniser
// (one recognition per request, growing transcripts) and an analyzer with a transcriber module
// (volatile and final results over an input stream). Linux has neither: its implementations
// report the recogniser unavailable and the analyzer's results fail as they do when the
// language assets are missing.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vocalquill/Platform/audio.hpp"

namespace vqapp {

struct RecognitionResult {
  std::string text;
  bool isFinal = false;
};

struct RecognitionError {
  std::string domain;
  int code = 0;
  std::string description;
};

// The domain and code the recogniser answers a cancelled task with.
inline constexpr const char* kAssistantErrorDomain = "kAFAssistantErrorDomain";
inline constexpr int kRecognitionCancelledCode = 203;

// One running recognition fed with buffers.
class RecognitionTask {
 public:
  virtual ~RecognitionTask() = default;
  virtual void append(const AudioBuffer& buffer) = 0;  // any thread
  virtual void endAudio() = 0;
  virtual void cancel() = 0;
};

using RecognitionHandler = std::function<void(const std::optional<RecognitionResult>&,
                                              const std::optional<RecognitionError>&)>;

class BufferRecognizer {
 public:
  virtual ~BufferRecognizer() = default;
  virtual bool isAvailable() = 0;
  // Starts a recognition with partial results, punctuation and the dictation hint. The handler
  // runs on the recogniser's delivery thread.
  virtual std::shared_ptr<RecognitionTask> startTask(RecognitionHandler handler) = 0;
};

// Receives the transcriber's results in order, then exactly one end (with an error text when
// the sequence failed). Called on any thread.
struct AnalyzerResultSink {
  std::function<void(const RecognitionResult&)> onResult;
  std::function<void(const std::optional<std::string>& error)> onEnd;
};

// One analyzer over one input stream, for one dictation.
class SpeechAnalyzer {
 public:
  virtual ~SpeechAnalyzer() = default;
  virtual void start(AnalyzerResultSink sink) = 0;
  // The stream's writer end: unbounded, never waits; input after finishInput is ignored.
  virtual void yield(const AudioBuffer& buffer) = 0;
  virtual void finishInput() = 0;
  // Turns the remaining volatile text into final results, then calls `done` (with an error text
  // on failure). `done` may never be called if the analyzer hangs.
  virtual void finalizeAndFinishThroughEndOfInput(
      std::function<void(const std::optional<std::string>& error)> done) = 0;
};

class SpeechFramework {
 public:
  virtual ~SpeechFramework() = default;
  // The buffer-based recogniser for a locale; none when the system has none for it.
  virtual std::shared_ptr<BufferRecognizer> bufferRecognizer(const std::string& locale) = 0;
  // Whether the analyzer's transcriber can work in a locale on this system (its language assets
  // are there). An analyzer made where it cannot ends every results sequence with an error.
  virtual bool transcriberAvailable(const std::string& locale) = 0;
  // The format the transcriber works best with, considering the capture format.
  virtual std::optional<AudioFormat> bestAvailableAudioFormat(const AudioFormat& considering) = 0;
  virtual std::shared_ptr<SpeechAnalyzer> makeAnalyzer(
      const std::string& locale, const std::vector<std::string>& contextualStrings) = 0;
};

}  // namespace vqapp
