#pragma once

// The fall-back speech engine on the system's buffer-based recogniser for "zh-TW": captures the
// default input in its own format, hands every growing transcript to onPartialTranscript and
// returns the last one at stop without waiting for a final result. Must be owned by a
// shared_ptr (the recogniser's handler holds it weakly).

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/audio.hpp"
#include "Vocalquill/Platform/speech.hpp"

namespace vqapp {

class SpeechService final : public FfiSttCallback,
                            public std::enable_shared_from_this<SpeechService> {
 public:
  SpeechService(std::shared_ptr<SpeechFramework> speech, std::shared_ptr<AudioSystem> audio);

  void start_streaming(RecordingMode mode) override;
  FinalTranscript stop_streaming() override;

  // Set by the coordinator; called on the recogniser's delivery thread.
  std::function<void(const std::string&)> onPartialTranscript;
  // Set by the coordinator: a failure that costs the dictation its text, in words the user can
  // be shown. Called on the session queue or the recogniser's delivery thread.
  std::function<void(const std::string&)> onError;

  // Whether this system has the recogniser at all; without it no dictation can produce text.
  bool isAvailable() const { return recognizer_ && recognizer_->isAvailable(); }

  static constexpr const char* kUnavailableError = "Speech recognizer not available";

  static constexpr std::uint32_t kTapBufferSize = 4096;

 private:
  void handleRecognitionResult(const std::optional<RecognitionResult>& result,
                               const std::optional<RecognitionError>& error);
  void teardown();
  void reportError(const std::string& message) const;

  std::shared_ptr<AudioSystem> audio_;
  std::shared_ptr<BufferRecognizer> recognizer_;
  // The capture of the current recording. Teardown can come from the delivery thread and from
  // stop_streaming at the same time, so these are only touched under pipelineMutex_, which is
  // never held while the recogniser or the audio engine is called: either may answer on the
  // calling thread. A teardown asked for while start_streaming is still building the pipeline
  // is left to start_streaming, once the pipeline is complete.
  std::mutex pipelineMutex_;
  std::unique_ptr<AudioEngine> audioEngine_;
  std::shared_ptr<RecognitionTask> recognitionTask_;
  bool starting_ = false;
  bool teardownWhileStarting_ = false;
  std::string latestTranscript_;
  std::mutex lock_;
};

// "pushToTalk" or "toggle".
const char* recordingModeName(RecordingMode mode);

}  // namespace vqapp
