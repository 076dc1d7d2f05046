#pragma once

// The speech engine of the local Qwen3-ASR and Fun-ASR Nano models. It owns the microphone tap
// and the conversion to 16 kHz mono, and hands the audio to the core's SherpaOnnxSession, which
// cuts speech segments, recognises them on the core's worker pool and reports each one back.
// To the dictation session it is a speech engine; to its own SherpaOnnxSession the callback.
//
// Threads: start_streaming and stop_streaming on the coordinator's session queue (stop blocks it
// for at most the finalize limit while the main queue runs the final pass), preload and the
// start task on the main queue, the tap handler on the capture thread, the partial callbacks on
// the core's threads. Must be owned by a shared_ptr.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Vocalquill/Binding/Objects.hpp"
#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Engines/model_catalog.hpp"
#include "Vocalquill/Engines/vad_models.hpp"
#include "Vocalquill/Platform/audio.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp {

class SherpaONNXService final : public FfiSttCallback,
                                public SttPartialCallback,
                                public std::enable_shared_from_this<SherpaONNXService> {
 public:
  using SessionResult = AsyncResult<std::shared_ptr<SherpaOnnxSessionProtocol>>;
  // Creates the core session; `done` runs on the main queue.
  using SessionFactory = std::function<void(const SttConfig&, std::shared_ptr<SttPartialCallback>,
                                            std::function<void(SessionResult)>)>;

  struct Environment {
    std::shared_ptr<Queue> main;
    std::shared_ptr<Defaults> defaults;
    std::shared_ptr<AudioSystem> audio;
    VadModelStore::Environment vadModels;  // its `main` is taken from here
    // The core's SherpaOnnxSession through the binding unless a test supplies its own.
    SessionFactory makeSession;
    std::chrono::milliseconds finalizeLimit{5000};
  };

  static std::shared_ptr<SherpaONNXService> create(SherpaONNXModel model,
                                                   std::vector<std::string> customTerms,
                                                   std::optional<std::string> languageHint,
                                                   Environment environment);
  SherpaONNXService(SherpaONNXModel model, std::vector<std::string> customTerms,
                    std::optional<std::string> languageHint, Environment environment);

  // Set by the coordinator before the first dictation; may be called from any thread.
  std::function<void(const std::string&)> onPartialTranscript;
  std::function<void(const std::string&)> onSegmentTranscript;
  // Set by the coordinator: a failure that costs the dictation text (the model did not load, a
  // segment or the final pass failed, the capture did not start), in words the user can be
  // shown. Called on the main queue or the core's threads.
  std::function<void(const std::string&)> onError;
  // Set by the coordinator: how each attempt to load the model ended (nothing: it loaded; else
  // why not), on the main queue. Without it a load that fails at a dictation's start is
  // reported through onError.
  std::function<void(const std::optional<std::string>& failure)> onLoadResult;

  // Main queue. Creates the core session once (voice-activity model fetched first when
  // missing); `done` runs on the main queue when this attempt has ended.
  void preload(std::function<void()> done = {});

  void start_streaming(RecordingMode mode) override;
  FinalTranscript stop_streaming() override;

  void on_partial(const std::string& text) override;
  void on_error(const std::string& message) override;
  void on_segment_transcript(const std::string& text) override;

  SttOpts makeInferenceOpts() const;
  // Frames an output buffer gets for a tap buffer of `frames` at `inputRate`.
  static std::uint32_t outputCapacity(std::uint32_t frames, double inputRate);

 private:
  // Shared by stop_streaming and the finalize task it starts, so a finalize that ends after the
  // time limit never races the read.
  struct FinalizeResult {
    std::mutex mutex;
    std::optional<std::string> text;
  };

  void startTask();
  std::optional<std::string> startAudioCapture();
  void convertAndPush(const AudioBuffer& buffer);
  void stopAudioCapture();

  const SherpaONNXModel model_;
  const std::vector<std::string> customTerms_;
  const std::optional<std::string> languageHint_;
  Environment env_;

  std::mutex lock_;  // session_, converter_, lastSuccessfulPartial_, isStreaming_
  std::shared_ptr<SherpaOnnxSessionProtocol> session_;
  std::string lastLoadFailure_;  // main queue
  std::shared_ptr<AudioConverter> converter_;
  std::string lastSuccessfulPartial_;
  bool isStreaming_ = false;

  std::mutex audioLock_;  // audioEngine_
  std::unique_ptr<AudioEngine> audioEngine_;
};

}  // namespace vqapp
