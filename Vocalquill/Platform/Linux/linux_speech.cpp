/*
 * Provides a speech framework that recognises nothing: its objects can be created and called, but
 * each session ends in an error instead of text. The recognizer reports the failure while starting
 * a task, the analyzer both through its sink and at finalisation. These callbacks run inside the
 * call that receives them, so a caller must have its own state ready beforehand.
 */
#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/speech.hpp"

namespace vqapp {
namespace {

class UnavailableRecognizer final : public BufferRecognizer {
 public:
  bool isAvailable() override { return false; }
  // The handler hears the error before the task is returned, so it cannot count on the caller
  // holding the task yet. The task is non-null all the same: later append, endAudio and cancel
  // calls need no check and do nothing.
  std::shared_ptr<RecognitionTask> startTask(RecognitionHandler handler) override {
    class DeadTask final : public RecognitionTask {
     public:
      void append(const AudioBuffer&) override {}
      void endAudio() override {}
      void cancel() override {}
    };
    if (handler) {
      handler(std::nullopt,
              RecognitionError{"vocalquill.speech", 1, "Speech recognition is not available"});
    }
    return std::make_shared<DeadTask>();
  }
};

constexpr const char* kAssetsMissing = "Speech assets for the requested locale are not installed";

// Behaves like an analyzer whose transcriber has no language assets: input is accepted and
// dropped, the results sequence ends with an error, finalisation fails the same way.
class AssetlessAnalyzer final : public SpeechAnalyzer {
 public:
  // The sequence ends within start() itself, before any input can be yielded and with no result
  // ahead of the error.
  void start(AnalyzerResultSink sink) override {
    if (sink.onEnd) sink.onEnd(std::string(kAssetsMissing));
  }
  void yield(const AudioBuffer&) override {}
  void finishInput() override {}
  void finalizeAndFinishThroughEndOfInput(
      std::function<void(const std::optional<std::string>&)> done) override {
    if (done) done(std::string(kAssetsMissing));
  }
};

class LinuxSpeechFramework final : public SpeechFramework {
 public:
  std::shared_ptr<BufferRecognizer> bufferRecognizer(const std::string&) override {
    return std::make_shared<UnavailableRecognizer>();
  }
  bool transcriberAvailable(const std::string&) override { return false; }
  // The same 16000 Hz mono format whatever the argument, so a caller receives a format even though
  // no transcriber is available.
  std::optional<AudioFormat> bestAvailableAudioFormat(const AudioFormat&) override {
    return AudioFormat{16000, 1};
  }
  std::shared_ptr<SpeechAnalyzer> makeAnalyzer(const std::string&,
                                               const std::vector<std::string>&) override {
    return std::make_shared<AssetlessAnalyzer>();
  }
};

}  // namespace

std::shared_ptr<SpeechFramework> makeLinuxSpeechFramework() {
  return std::make_shared<LinuxSpeechFramework>();
}

}  // namespace vqapp
