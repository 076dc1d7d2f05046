#pragma once

// The default dictation engine, on the system's speech analyzer with a "zh-TW" transcriber.
// Each dictation builds a fresh pipeline: capture in the microphone's format, conversion to the
// analyzer's best format when its sample rate differs, an unbounded input stream, and a results
// reader on the main queue (volatile results become live text, final ones finished segments).
// start_streaming and stop_streaming block their caller (the session queue) on main-queue work,
// so they must never run on the main queue. Must be owned by a shared_ptr.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/audio.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/speech.hpp"

namespace vqapp {

class SpeechAnalyzerService final : public FfiSttCallback,
                                    public std::enable_shared_from_this<SpeechAnalyzerService> {
 public:
  // Waits on `semaphore` for at most `timeout`; false on time-out. Tests replace it to time the
  // wait on a virtual clock.
  using TimedWait = std::function<bool(Semaphore& semaphore, Duration timeout)>;

  SpeechAnalyzerService(std::shared_ptr<SpeechFramework> speech, std::shared_ptr<AudioSystem> audio,
                        std::shared_ptr<Defaults> defaults, std::shared_ptr<Queue> mainQueue,
                        TimedWait timedWait = {});

  void start_streaming(RecordingMode mode) override;
  FinalTranscript stop_streaming() override;

  // Set by the coordinator before the engine is handed to the core; called on the main queue.
  std::function<void(const std::string&)> onPartialTranscript;
  std::function<void(const std::string&)> onSegmentTranscript;
  // Set by the coordinator: a failure that costs the dictation its text (the results or the
  // finalisation failed, the capture did not start), in words the user can be shown. Called on
  // the main queue or the session queue.
  std::function<void(const std::string&)> onError;

  // Whether the transcriber can work in this engine's locale on this system.
  bool isAvailable() const;

  static constexpr std::uint32_t kTapBufferSize = 4096;
  static constexpr Duration kFinalizeTimeout = std::chrono::seconds(3);

 private:
  struct ResultsTask;
  void consumeResult(ResultsTask& task, const RecognitionResult& result);
  void stopAudioEngine();
  void reportError(const std::string& message) const;

  std::shared_ptr<SpeechFramework> speech_;
  std::shared_ptr<AudioSystem> audio_;
  std::shared_ptr<Defaults> defaults_;
  std::shared_ptr<Queue> mainQueue_;
  TimedWait timedWait_;

  // Pipeline of the current dictation; touched only on the caller's thread (the session queue).
  std::unique_ptr<AudioEngine> audioEngine_;
  std::shared_ptr<SpeechAnalyzer> analyzer_;
  std::shared_ptr<ResultsTask> resultsTask_;

  std::mutex lock_;  // guards latestTranscript_ and inputContinuation_
  std::string latestTranscript_;
  std::shared_ptr<SpeechAnalyzer> inputContinuation_;  // the stream's writer end
};

}  // namespace vqapp
