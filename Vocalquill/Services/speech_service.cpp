/*
 * Runs one recording through an audio engine, its tap and a recognition task. start_streaming
 * builds the parts as locals and publishes them under pipelineMutex_; the tap feeds buffers to the
 * task, whose results reach handleRecognitionResult and replace latestTranscript_ under lock_. A
 * final result, a real error or stop_streaming leads to teardown(), which takes the parts out of
 * the members, so only the first caller releases them.
 */
#include "Vocalquill/Services/speech_service.hpp"

#include <atomic>

#include <fmt/format.h>

#include "Vocalquill/Platform/log.hpp"

namespace vqapp {

namespace {
constexpr const char* kLocale = "zh-TW";
}

const char* recordingModeName(RecordingMode mode) {
  return mode == RecordingMode::toggle ? "toggle" : "pushToTalk";
}

SpeechService::SpeechService(std::shared_ptr<SpeechFramework> speech,
                             std::shared_ptr<AudioSystem> audio)
    : audio_(std::move(audio)), recognizer_(speech ? speech->bufferRecognizer(kLocale) : nullptr) {}

void SpeechService::start_streaming(RecordingMode mode) {
  const auto& log = Logger::speech();
  log.info("startStreaming mode={}", Public(recordingModeName(mode)));
  {
    // Cleared before the availability check, so a stop after a failed start returns empty text,
    // not the previous recording's.
    std::lock_guard lock(lock_);
    latestTranscript_.clear();
  }
  if (!isAvailable()) {
    log.error("Recognizer not available");
    reportError(kUnavailableError);
    return;
  }
  log.info("Recognizer available, setting up audio engine");

  log.info("Available audio inputs:");
  for (const auto& device : audio_->inputDevices()) {
    log.info("  - {} [{}]", Public(device.name), Public(device.uniqueId));
  }
  if (auto device = audio_->defaultInputDevice()) {
    log.info("Default input: {}", Public(device->name));
  } else {
    log.error("No default audio input device!");
  }

  {
    std::lock_guard pipeline(pipelineMutex_);
    starting_ = true;
    teardownWhileStarting_ = false;
  }
  // Built without the lock: the recogniser may deliver a result, or an error, from inside
  // startTask, and that delivery tears the pipeline down.
  std::unique_ptr<AudioEngine> engine = audio_->makeEngine();
  log.debug("AudioEngine input node: {}", Public(engine->inputNodeDescription()));
  std::weak_ptr<SpeechService> weak = weak_from_this();
  std::shared_ptr<RecognitionTask> task =
      recognizer_->startTask([weak](const std::optional<RecognitionResult>& result,
                                    const std::optional<RecognitionError>& error) {
        if (auto self = weak.lock()) self->handleRecognitionResult(result, error);
      });
  const AudioFormat format = engine->inputFormat();
  log.info("Audio format: {}Hz, {}ch", Public(fmt::format("{:f}", format.sampleRate)),
           format.channelCount);

  auto counter = std::make_shared<std::atomic<std::int64_t>>(0);
  // The tap shares ownership of the task, so its pointer stays valid after teardown() has moved
  // the member out. The count starts at 1: buffers 1 to 5 are logged, then 20, 40 and so on.
  engine->installTap(kTapBufferSize, [counter, task](const AudioBuffer& buffer) {
    const std::int64_t n = ++*counter;
    if (n < 6 || n % 20 == 0) {
      Logger::speech().debug("buffer #{} frames={} rms={}", n, buffer.frameLength,
                             Public(fmt::format("{:.6f}", firstChannelRms(buffer))));
    }
    task->append(buffer);
  });
  auto error = engine->start();
  bool endNow = false;
  {
    std::lock_guard pipeline(pipelineMutex_);
    audioEngine_ = std::move(engine);
    recognitionTask_ = std::move(task);
    starting_ = false;
    // A final result delivered from inside startTask has already set this flag; if it were not
    // read here, that request would be lost and the engine would go on capturing.
    endNow = teardownWhileStarting_;
  }
  if (error) {
    log.error("Audio engine failed to start: {}", Public(*error));
    endNow = true;
  }
  // Runs after the lock is released, because teardown() takes the same mutex, and before the error
  // is reported, so onError runs with the pipeline already taken down.
  if (endNow) teardown();
  if (error) reportError(*error);
}

void SpeechService::reportError(const std::string& message) const {
  if (onError) onError(message);
}

void SpeechService::handleRecognitionResult(const std::optional<RecognitionResult>& result,
                                            const std::optional<RecognitionError>& error) {
  const auto& log = Logger::speech();
  if (result) {
    if (result->text.empty()) return;
    {
      std::lock_guard lock(lock_);
      latestTranscript_ = result->text;
    }
    log.debug("partial: {}", Private(result->text));
    if (onPartialTranscript) onPartialTranscript(result->text);
    // A result that comes with an error keeps its text, then falls through to the error handling.
    if (!error) {
      if (result->isFinal) {
        log.info("final result");
        teardown();
      }
      return;
    }
  }
  if (!error) return;
  // Cancelling the task in teardown() can bring this error back; passing it on would show the user
  // a failure after a normal stop.
  if (error->domain == kAssistantErrorDomain && error->code == kRecognitionCancelledCode) {
    log.debug("recognition cancelled (expected on stop)");
    return;
  }
  log.error("{}", Public(error->description));
  teardown();
  reportError(error->description);
}

// Moving the parts out under the lock makes a second or concurrent call return at the null engine,
// and lets cancel() call back into this service without a deadlock.
void SpeechService::teardown() {
  std::unique_ptr<AudioEngine> engine;
  std::shared_ptr<RecognitionTask> task;
  {
    std::lock_guard pipeline(pipelineMutex_);
    if (starting_) {
      teardownWhileStarting_ = true;
      return;
    }
    if (!audioEngine_) return;
    engine = std::move(audioEngine_);
    task = std::move(recognitionTask_);
  }
  if (task) task->cancel();
  if (engine->isRunning()) {
    engine->removeTap();
    engine->stop();
  }
}

FinalTranscript SpeechService::stop_streaming() {
  Logger::speech().info("stopStreaming");
  std::shared_ptr<RecognitionTask> task;
  {
    std::lock_guard pipeline(pipelineMutex_);
    task = recognitionTask_;
  }
  // The audio is ended before teardown() cancels the task; a transcript delivered before the read
  // below still counts.
  if (task) task->endAudio();
  teardown();
  std::lock_guard lock(lock_);
  return FinalTranscript{latestTranscript_, std::string(kLocale)};
}

}  // namespace vqapp
