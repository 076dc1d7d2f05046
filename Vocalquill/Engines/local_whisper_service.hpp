#pragma once

// The dictation engine on the on-device Whisper recogniser. During a dictation it records the
// default input, converts it to 16 kHz mono, keeps the samples since the last speech segment in
// an accumulator and feeds them to a voice-activity session of the core. Each speech segment is
// transcribed whole and delivered as a finished segment; once a second a partial pass transcribes
// the accumulator as live text; at the stop one last pass runs and the text of the most recent
// pass is returned.
//
// Threads: start_streaming and stop_streaming on the session queue (stop blocks it for at most
// the final-pass limit), the tap handler and on_segment on the capture thread, everything that
// touches the recogniser on the main queue. Must be owned by a shared_ptr.

#include <chrono>
#include <filesystem>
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
#include "Vocalquill/Platform/whisper.hpp"

namespace vqapp {

class LocalWhisperService final : public FfiSttCallback,
                                  public VadSegmentCallback,
                                  public std::enable_shared_from_this<LocalWhisperService> {
 public:
  // Creates the core's voice-activity session; throws FfiVadError when it cannot.
  using VadSessionFactory = std::function<std::shared_ptr<VadSessionProtocol>(
      const VadConfig&, std::shared_ptr<VadSegmentCallback>)>;

  struct Environment {
    std::shared_ptr<Queue> main;
    std::shared_ptr<Defaults> defaults;
    std::shared_ptr<AudioSystem> audio;
    std::shared_ptr<WhisperPlatform> whisper;
    VadModelStore::Environment vadModels;  // its `main` is taken from here
    ModelSources sources = ModelSources::builtIn();
    // The core's VadSession through the binding unless a test supplies its own.
    VadSessionFactory makeVadSession;
    std::chrono::milliseconds finalPassLimit{3000};
  };

  static constexpr std::size_t kMinimumPassSamples = 8000;
  static constexpr std::chrono::seconds kPartialInterval{1};

  static std::shared_ptr<LocalWhisperService> create(Environment environment);
  explicit LocalWhisperService(Environment environment);
  ~LocalWhisperService() override;

  // The model store's locations (see whisper_model_store.hpp).
  static std::filesystem::path downloadBase();
  static std::filesystem::path modelFolder(std::string_view name, const ModelSources& sources);
  static void logModelInfo(const std::filesystem::path& folder);
  // The decoding settings of every pass.
  static WhisperDecodingOptions decodingOptions();
  // Frames a converted buffer gets for `frames` captured at `inputRate` (exact ratio, truncated).
  static std::uint32_t convertedCapacity(std::uint32_t frames, double inputRate);
  // Whether audio of `format` needs converting to 16 kHz mono.
  static bool needsConverter(const AudioFormat& format);

  // Set by the coordinator; called on the main queue.
  std::function<void(const std::string&)> onPartialTranscript;
  std::function<void(const std::string&)> onSegmentTranscript;
  // Set by the coordinator: a failure that costs the dictation text (the model did not load, a
  // segment failed, the capture did not start), in words the user can be shown. Called on the
  // main queue or the session queue.
  std::function<void(const std::string&)> onError;
  // Set by the coordinator: how each attempt to create the recogniser ended (nothing: it
  // loaded; else why not), on the main queue. Without it a failed load is reported through
  // onError.
  std::function<void(const std::optional<std::string>& failure)> onLoadResult;

  // Main queue. Creates the recogniser once; `done` runs when this attempt has ended.
  void loadModel(std::function<void()> done = {});

  void start_streaming(RecordingMode mode) override;
  FinalTranscript stop_streaming() override;
  void on_segment(const std::vector<float>& samples) override;
  void on_error(const std::string& message) override;

 private:
  struct FinalPassSignal;

  std::filesystem::path currentModelFolder() const;
  void feed(const AudioBuffer& buffer, const std::shared_ptr<AudioConverter>& converter);
  void ensureVadSession(std::function<void()> done);
  void startPartialTimer();
  void stopPartialTimer();
  void tick();
  void transcribePartial(std::function<void()> done);
  void transcribeSegment(std::vector<float> samples);
  void stopAudioEngine();

  Environment env_;
  std::shared_ptr<WhisperRecognizer> whisperPipeline_;  // main queue only

  std::unique_ptr<AudioEngine> audioEngine_;  // session queue only
  std::mutex audioLock_;                      // audioAccumulator_, vadSession_
  std::vector<float> audioAccumulator_;
  std::shared_ptr<VadSessionProtocol> vadSession_;

  std::mutex lock_;  // latestTranscript_, partialTimer_, isPartialInFlight_, isStreaming_
  std::string latestTranscript_;
  std::shared_ptr<WorkItem> partialTimer_;
  bool isPartialInFlight_ = false;
  bool isStreaming_ = false;
};

}  // namespace vqapp
