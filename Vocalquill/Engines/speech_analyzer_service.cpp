/*
 * Runs one dictation from microphone to text. start_streaming wires an analyzer, a results sink
 * and an audio tap together; the tap then feeds buffers, converted when needed, to the analyzer
 * from the capture callback. Results hop to the main queue, where consumeResult folds them into
 * latestTranscript_ and calls the transcript callbacks. stop_streaming closes the input first,
 * waits a limited time for finalisation, then cancels the reader, tears down the capture and
 * returns the text gathered so far. lock_ covers the two fields that these threads share.
 */
#include "Vocalquill/Engines/speech_analyzer_service.hpp"

#include <atomic>

#include <fmt/format.h>

#include "Vocalquill/Platform/Linux/soxr_audio_converter.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp {

namespace {
constexpr const char* kLocale = "zh-TW";

const char* modeName(RecordingMode mode) {
  return mode == RecordingMode::toggle ? "toggle" : "pushToTalk";
}
std::string rate(double hz) { return fmt::format("{:f}", hz); }
}  // namespace

// The results reader of one dictation: main queue only, ends when cancelled.
struct SpeechAnalyzerService::ResultsTask {
  // Set by stop_streaming on its caller's thread and read on the main queue, hence atomic.
  std::atomic<bool> cancelled{false};
  // Final segments joined as they arrive, with no separator added. It needs no lock because only
  // main-queue work touches it.
  std::string finalizedText;
};

// An empty timedWait is replaced by a real wait on the semaphore, so stop_streaming can call
// timedWait_ without checking it.
SpeechAnalyzerService::SpeechAnalyzerService(std::shared_ptr<SpeechFramework> speech,
                                             std::shared_ptr<AudioSystem> audio,
                                             std::shared_ptr<Defaults> defaults,
                                             std::shared_ptr<Queue> mainQueue, TimedWait timedWait)
    : speech_(std::move(speech)),
      audio_(std::move(audio)),
      defaults_(std::move(defaults)),
      mainQueue_(std::move(mainQueue)),
      timedWait_(timedWait ? std::move(timedWait)
                           : TimedWait([](Semaphore& s, Duration d) { return s.waitFor(d); })) {}

bool SpeechAnalyzerService::isAvailable() const {
  return speech_ && speech_->transcriberAvailable(kLocale);
}

void SpeechAnalyzerService::reportError(const std::string& message) const {
  if (onError) onError(message);
}

void SpeechAnalyzerService::start_streaming(RecordingMode mode) {
  const auto& log = Logger::speechAnalyzer();
  log.info("startStreaming mode={}", Public(modeName(mode)));
  {
    std::lock_guard lock(lock_);
    // Without this, a dictation that yields no results would return the previous one's text.
    latestTranscript_.clear();
  }

  log.info("Available audio inputs:");
  for (const auto& device : audio_->inputDevices()) {
    log.info("  - {} [{}]", Public(device.name), Public(device.uniqueId));
  }
  if (auto device = audio_->defaultInputDevice()) {
    log.info("Default input: {}", Public(device->name));
  } else {
    log.error("No default audio input device!");
  }

  std::vector<std::string> contextual;
  if (defaults_) {
    if (auto terms = settings::read(*defaults_, settings::customTerms); !terms.empty()) {
      contextual = std::move(terms);
      log.info("contextualStrings: {} terms", contextual.size());
    }
  }

  auto analyzer = speech_->makeAnalyzer(kLocale, contextual);
  {
    std::lock_guard lock(lock_);
    // The tap reads this handle under the lock, and stop_streaming drops it to cut off input.
    // analyzer_ is kept separately because finalisation still needs the analyzer after that.
    inputContinuation_ = analyzer;
  }
  analyzer_ = analyzer;

  // Results are read on the main queue, in the order the analyzer produced them.
  auto task = std::make_shared<ResultsTask>();
  resultsTask_ = task;
  // The callbacks hold the service weakly, so a late result or buffer does nothing once it is gone
  // instead of keeping it alive.
  std::weak_ptr<SpeechAnalyzerService> weak = weak_from_this();
  auto main = mainQueue_;
  AnalyzerResultSink sink;
  sink.onResult = [main, task, weak](const RecognitionResult& result) {
    main->async([task, weak, result] {
      // Checked when the block runs, not when it is queued: a result posted before the stop but
      // reached after it is dropped.
      if (task->cancelled) return;
      if (auto self = weak.lock()) self->consumeResult(*task, result);
    });
  };
  sink.onEnd = [main, task, weak](const std::optional<std::string>& error) {
    main->async([task, weak, error] {
      if (task->cancelled) return;
      const auto& log = Logger::speechAnalyzer();
      if (error) log.error("results error: {}", Public(*error));
      log.info("results stream ended");
      if (auto self = weak.lock(); self && error) self->reportError(*error);
    });
  };
  // The sink is attached before the tap exists, so the reader is in place when the first buffer
  // arrives.
  analyzer->start(std::move(sink));

  audioEngine_ = audio_->makeEngine();
  log.debug("AudioEngine input node: {}", Public(audioEngine_->inputNodeDescription()));
  const AudioFormat engineFormat = audioEngine_->inputFormat();
  log.info("Engine format: {}Hz, {}ch", Public(rate(engineFormat.sampleRate)),
           engineFormat.channelCount);

  // The best format is asked for on the main queue; this thread waits for the answer.
  auto bestFormat = std::make_shared<std::optional<AudioFormat>>();
  auto answered = std::make_shared<Semaphore>();
  mainQueue_->async([speech = speech_, engineFormat, bestFormat, answered] {
    *bestFormat = speech->bestAvailableAudioFormat(engineFormat);
    answered->signal();
  });
  // The signal orders the write to bestFormat before the reads below, which is why it has no lock.
  answered->wait();

  std::shared_ptr<AudioConverter> converter;
  // With a 48000 Hz microphone and a 16000 Hz best format a converter is made. With equal rates,
  // or no best format, it stays null and the tap passes the microphone's buffers on as they are.
  if (*bestFormat && (*bestFormat)->sampleRate != engineFormat.sampleRate) {
    log.info("Converting {}Hz → {}Hz", Public(rate(engineFormat.sampleRate)),
             Public(rate((*bestFormat)->sampleRate)));
    converter = makeAudioConverter(engineFormat, **bestFormat);
  } else {
    log.info("No conversion needed (using engine format)");
  }

  auto counter = std::make_shared<std::int64_t>(0);
  const std::optional<AudioFormat> best = *bestFormat;
  audioEngine_->installTap(
      kTapBufferSize, [counter, converter, best, engineFormat, weak](const AudioBuffer& buffer) {
        const std::int64_t n = ++*counter;
        // Logs buffers 1 to 5, then 20, 40, 60 and so on, to keep the log short.
        if (n < 6 || n % 20 == 0) {
          Logger::speechAnalyzer().debug("buffer #{} frames={} rms={}", n, buffer.frameLength,
                                         Public(fmt::format("{:.4f}", firstChannelRms(buffer))));
        }
        std::optional<AudioBuffer> converted;
        if (converter && best) {
          const std::uint32_t capacity =
              convertedFrameCapacity(best->sampleRate, engineFormat.sampleRate, buffer.frameLength);
          converted = AudioBuffer::allocate(*best, capacity);
          // A failed allocation or conversion loses this one buffer; the tap carries on with the
          // next.
          if (!converted) return;
          if (auto error = converter->convert(buffer, *converted)) {
            Logger::speechAnalyzer().error("Convert error: {}", Public(*error));
            return;
          }
        }
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<SpeechAnalyzer> input;
        {
          // The pointer is copied under the lock and used outside it, so yield never holds up the
          // threads that update the transcript. It is null once stop_streaming has run, and late
          // buffers are ignored.
          std::lock_guard lock(self->lock_);
          input = self->inputContinuation_;
        }
        if (input) input->yield(converted ? *converted : buffer);
      });

  if (auto error = audioEngine_->start()) {
    log.error("Audio engine failed to start: {}", Public(*error));
    stopAudioEngine();
    reportError(*error);
  } else {
    log.info("Audio engine started");
  }
}

// Final text accumulates, while volatile text only replaces the previous volatile text. After a
// final "ab", the partials "c" and "cd" show "abc" and "abcd"; a final "cd" then makes
// finalizedText "abcd".
void SpeechAnalyzerService::consumeResult(ResultsTask& task, const RecognitionResult& result) {
  const auto& log = Logger::speechAnalyzer();
  if (result.isFinal) {
    // An empty final result leaves both texts untouched and reports no segment.
    if (result.text.empty()) return;
    task.finalizedText += result.text;
    {
      std::lock_guard lock(lock_);
      latestTranscript_ = task.finalizedText;
    }
    log.debug("segment: {}", Private(result.text));
    if (onSegmentTranscript) onSegmentTranscript(result.text);
    return;
  }
  const std::string live = task.finalizedText + result.text;
  if (live.empty()) return;
  {
    std::lock_guard lock(lock_);
    latestTranscript_ = live;
  }
  log.debug("partial: {}", Private(live));
  if (onPartialTranscript) onPartialTranscript(live);
}

FinalTranscript SpeechAnalyzerService::stop_streaming() {
  const auto& log = Logger::speechAnalyzer();
  log.info("stopStreaming");
  {
    std::lock_guard lock(lock_);
    if (inputContinuation_) inputContinuation_->finishInput();
    inputContinuation_.reset();
  }

  // Finalisation runs on the main queue with the analyzer handed to it, so a time-out here may
  // drop the fields while it is still going. Its completion goes through the main queue too,
  // after any result it produced, so those results are read before the wait ends.
  auto finished = std::make_shared<Semaphore>();
  auto main = mainQueue_;
  std::weak_ptr<SpeechAnalyzerService> weak = weak_from_this();
  main->async([analyzer = analyzer_, finished, main, weak] {
    // analyzer_ is already null when the capture failed to start, since stopAudioEngine released
    // it. Signalling at once spares the caller the full timeout.
    if (!analyzer) {
      Logger::speechAnalyzer().info("Analyzer finalized");
      finished->signal();
      return;
    }
    analyzer->finalizeAndFinishThroughEndOfInput(
        [finished, main, weak](const std::optional<std::string>& error) {
          main->async([finished, weak, error] {
            if (error) {
              Logger::speechAnalyzer().error("Finalize error: {}", Public(*error));
              // Reported before the stop goes on, so the user hears of it before the session
              // ends the dictation.
              if (auto self = weak.lock()) self->reportError(*error);
            } else {
              Logger::speechAnalyzer().info("Analyzer finalized");
            }
            finished->signal();
          });
        });
  });
  // A time-out is only logged; the stop goes on with whatever text has been read.
  if (!timedWait_(*finished, kFinalizeTimeout)) log.error("Finalize timed out after 3s");

  // Must follow the wait: cancelling earlier would discard the results that finalisation produces.
  if (resultsTask_) resultsTask_->cancelled = true;
  resultsTask_.reset();
  stopAudioEngine();

  std::string text;
  {
    std::lock_guard lock(lock_);
    text = latestTranscript_;
  }
  log.debug("Final transcript: {}", Private(text));
  return FinalTranscript{text, std::string(kLocale)};
}

// Moving the engine out makes a second call return at once, as when stop_streaming follows a
// failed start. An engine that never ran skips the tap removal and stop, and is destroyed on
// return.
void SpeechAnalyzerService::stopAudioEngine() {
  if (!audioEngine_) return;
  auto engine = std::move(audioEngine_);
  analyzer_.reset();
  if (engine->isRunning()) {
    engine->removeTap();
    engine->stop();
  }
  Logger::speechAnalyzer().info("Audio engine stopped");
}

}  // namespace vqapp
