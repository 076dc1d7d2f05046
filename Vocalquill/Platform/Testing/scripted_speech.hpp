#pragma once

// Speech recognisers that answer from a script, keyed on how many buffers they have received.
// Nothing is delivered on its own: a test calls deliver() to run the handlers, the way the
// recogniser's delivery queue would.

#include <atomic>
#include <deque>
#include <mutex>

#include "Vocalquill/Platform/speech.hpp"

namespace vqapp::testing {

// One answer of the script, delivered once the recogniser has received `afterBuffers` buffers
// (0: as soon as recognition starts).
struct ScriptedStep {
  std::size_t afterBuffers = 0;
  std::optional<RecognitionResult> result;
  std::optional<RecognitionError> error;  // buffer recogniser only
};

class ScriptedSpeechFramework final : public SpeechFramework,
                                      public std::enable_shared_from_this<ScriptedSpeechFramework> {
 public:
  enum class Finalize { complete, fail, hang };

  // Script of both recognisers.
  bool recognizerExists = true;
  bool recognizerAvailable = true;
  bool transcriberInstalled = true;  // analyzer: its language assets are there
  std::vector<ScriptedStep> steps;
  std::optional<AudioFormat> bestFormat;           // analyzer's answer
  std::vector<RecognitionResult> finalizeResults;  // analyzer: produced by finalisation
  Finalize finalizeBehaviour = Finalize::complete;
  std::optional<std::string> resultsError;  // analyzer: the sequence throws at start
  // Buffer recogniser: answers on the thread that caused them (inside startTask, append or
  // cancel) instead of waiting for deliver(), as a recogniser may.
  bool deliverInline = false;

  // What the recognisers saw.
  std::size_t buffersReceived() const;
  std::vector<AudioBuffer> receivedBuffers() const;
  std::vector<std::string> contextualStrings() const;
  int tasksStarted() const;
  int cancels() const;
  bool audioEnded() const;
  bool inputFinished() const;

  // Runs every pending handler call on the calling thread; returns how many ran.
  int deliver();

  std::shared_ptr<BufferRecognizer> bufferRecognizer(const std::string& locale) override;
  bool transcriberAvailable(const std::string& locale) override;
  std::optional<AudioFormat> bestAvailableAudioFormat(const AudioFormat& considering) override;
  std::shared_ptr<SpeechAnalyzer> makeAnalyzer(
      const std::string& locale, const std::vector<std::string>& contextualStrings) override;

  class Task;
  class Recognizer;
  class Analyzer;

 private:
  friend class Task;
  friend class Analyzer;
  void enqueue(std::function<void()> call);
  void received(const AudioBuffer& buffer);

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
  std::vector<AudioBuffer> buffers_;
  std::vector<std::string> contextual_;
  int tasksStarted_ = 0;
  int cancels_ = 0;
  bool audioEnded_ = false;
  bool inputFinished_ = false;
};

}  // namespace vqapp::testing
