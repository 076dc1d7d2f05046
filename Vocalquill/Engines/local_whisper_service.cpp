/*
 * Records audio, brings it to the local engine format and transcribes it with Whisper while
 * recording goes on. The tap feeds samples into an accumulator and, once it exists, a
 * voice-activity session. A repeating timer transcribes the accumulator for partial text, finished
 * segments get their own pass, and stop_streaming runs a last pass and returns the latest text.
 * lock_ guards the transcript, the flags and the timer; audioLock_ guards the accumulator and the
 * session, and the two are never held together. Callbacks hold the service weakly, so pending work
 * does not keep it alive.
 */
#include "Vocalquill/Engines/local_whisper_service.hpp"

#include "Vocalquill/Engines/engine_support.hpp"
#include "Vocalquill/Engines/model_files.hpp"
#include "Vocalquill/Engines/whisper_model_store.hpp"
#include "Vocalquill/Platform/Linux/soxr_audio_converter.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Services/speech_service.hpp"
#include "Vocalquill/Settings/engine_models.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp {
namespace {

const Logger& log() { return Logger::localWhisper(); }

std::shared_ptr<VadSessionProtocol> createThroughBinding(
    const VadConfig& config, std::shared_ptr<VadSegmentCallback> callback) {
  return std::make_shared<VadSession>(config, std::move(callback));
}

// The texts of all results joined without a separator, spaces and tabs trimmed at both ends.
std::string joinedText(const std::vector<WhisperTranscription>& results) {
  std::string text;
  for (const auto& r : results) text += r.text;
  // For "  hello " first is 2 and last is 6, so substr(2, 5) gives "hello". Text of only spaces
  // and tabs gives an empty string, which callers treat as no result.
  auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::shared_ptr<LocalWhisperService> LocalWhisperService::create(Environment environment) {
  // The service has to be owned by a shared_ptr, because weak_from_this yields an empty pointer
  // otherwise and the callbacks would do nothing.
  return std::make_shared<LocalWhisperService>(std::move(environment));
}

LocalWhisperService::LocalWhisperService(Environment environment) : env_(std::move(environment)) {
  // An environment that brings its own factory keeps it; the real binding is only the default.
  if (!env_.makeVadSession) env_.makeVadSession = createThroughBinding;
  env_.vadModels.main = env_.main;
}

LocalWhisperService::~LocalWhisperService() {
  // No lock is needed: once the destructor runs, no weak pointer can be locked any more, so no
  // callback can reach the timer.
  if (partialTimer_) partialTimer_->cancel();
}

std::filesystem::path LocalWhisperService::downloadBase() {
  return WhisperModelStore::downloadBase();
}

std::filesystem::path LocalWhisperService::modelFolder(std::string_view name,
                                                       const ModelSources& sources) {
  return WhisperModelStore::modelFolder(name, sources);
}

void LocalWhisperService::logModelInfo(const std::filesystem::path& folder) {
  WhisperModelStore::logModelInfo(folder);
}

WhisperDecodingOptions LocalWhisperService::decodingOptions() { return WhisperDecodingOptions{}; }

std::uint32_t LocalWhisperService::convertedCapacity(std::uint32_t frames, double inputRate) {
  return convertedFrameCapacity(kLocalEngineFormat.sampleRate, inputRate, frames);
}

bool LocalWhisperService::needsConverter(const AudioFormat& format) {
  // 48000 Hz mono and 16000 Hz stereo both need a converter; only 16000 Hz with one channel passes
  // straight through.
  return !(format.sampleRate == kLocalEngineFormat.sampleRate && format.channelCount == 1);
}

std::filesystem::path LocalWhisperService::currentModelFolder() const {
  // The setting is read on each call, but loadModel does not consult this folder once a pipeline
  // exists.
  std::string size = settings::read(*env_.defaults, settings::whisperModel);
  return modelFolder(settings::whisperModelFolderName(size), env_.sources);
}

// Calls done on success and on failure alike, so done means "finished" and not "loaded"; later
// steps check whisperPipeline_ themselves. With a pipeline already present, done runs before this
// returns.
void LocalWhisperService::loadModel(std::function<void()> done) {
  if (whisperPipeline_) {
    if (done) done();
    return;
  }
  auto folder = currentModelFolder();
  if (!model_files::itemExists(folder)) {
    log().error("Model not found at {}", Public(folder.string()));
    if (done) done();
    return;
  }
  logModelInfo(folder);
  std::weak_ptr<LocalWhisperService> weak = weak_from_this();
  env_.whisper->createRecognizer(folder, [weak, done](WhisperCreateResult result) {
    if (auto self = weak.lock()) {
      if (auto* recognizer = std::get_if<std::shared_ptr<WhisperRecognizer>>(&result)) {
        self->whisperPipeline_ = *recognizer;
        log().info("LocalWhisper initialized");
        // An empty optional reports success. A failure text goes to onLoadResult if that is set,
        // and to onError only when it is not.
        if (self->onLoadResult) self->onLoadResult(std::nullopt);
      } else {
        const auto& why = std::get<std::string>(result);
        log().error("Initialization failed: {}", Public(why));
        if (self->onLoadResult) {
          self->onLoadResult(why);
        } else if (self->onError) {
          self->onError(why);
        }
      }
    }
    if (done) done();
  });
}

void LocalWhisperService::start_streaming(RecordingMode mode) {
  log().info("startStreaming mode={}", Public(recordingModeName(mode)));
  {
    std::lock_guard guard(lock_);
    latestTranscript_.clear();
  }
  {
    std::lock_guard guard(audioLock_);
    audioAccumulator_.clear();
  }
  // Checked before isStreaming_ is set and before any audio object is made, so an aborted start
  // has nothing to undo.
  if (!model_files::itemExists(currentModelFolder())) {
    log().error("startStreaming aborted — model not installed");
    return;
  }
  {
    std::lock_guard guard(lock_);
    isStreaming_ = true;
  }

  log().info("Available audio inputs:");
  for (const auto& device : env_.audio->inputDevices()) {
    log().info("  - {}", Public(device.name));
  }

  audioEngine_ = env_.audio->makeEngine();
  AudioFormat input = audioEngine_->inputFormat();
  std::shared_ptr<AudioConverter> converter;
  // A null converter tells feed that the samples already have the target format.
  if (needsConverter(input)) converter = makeAudioConverter(input, kLocalEngineFormat);
  std::weak_ptr<LocalWhisperService> weak = weak_from_this();
  // The tap owns the converter through its capture but holds the service weakly. A strong
  // reference would form a cycle, since the service owns the engine that holds the tap.
  audioEngine_->installTap(kLocalEngineTapFrames, [weak, converter](const AudioBuffer& buffer) {
    if (auto self = weak.lock()) self->feed(buffer, converter);
  });
  if (auto error = audioEngine_->start()) {
    log().error("Audio engine failed to start: {}", Public(*error));
    stopAudioEngine();
    if (onError) onError(*error);
    return;
  }
  log().info("Audio engine started");
  // Recording is already running here, so speech during model loading collects in the accumulator
  // and the first pass can include it. Loading, voice-activity setup and the timer follow one
  // another through done callbacks, and a failed step still lets the next one run.
  env_.main->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->loadModel([weak] {
      auto self = weak.lock();
      if (!self) return;
      self->ensureVadSession([weak] {
        if (auto self = weak.lock()) self->startPartialTimer();
      });
    });
  });
}

void LocalWhisperService::feed(const AudioBuffer& buffer,
                               const std::shared_ptr<AudioConverter>& converter) {
  std::vector<float> samples;
  if (converter) {
    // The output is sized from this buffer's own frame count and rate.
    auto output = AudioBuffer::allocate(
        kLocalEngineFormat, convertedCapacity(buffer.frameLength, buffer.format.sampleRate));
    if (!output) return;
    if (auto error = converter->convert(buffer, *output)) {
      log().error("Convert error: {}", Public(*error));
      return;
    }
    if (!output->channels.empty()) {
      const auto& first = output->channels[0];
      // Only frameLength samples are valid, as the output may be allocated larger than the
      // converter fills; the minimum also keeps the range inside the vector.
      samples.assign(first.begin(),
                     first.begin() + std::min<std::size_t>(output->frameLength, first.size()));
    }
  } else if (!buffer.channels.empty()) {
    const auto& first = buffer.channels[0];
    samples.assign(first.begin(),
                   first.begin() + std::min<std::size_t>(buffer.frameLength, first.size()));
  }
  if (samples.empty()) return;

  std::shared_ptr<VadSessionProtocol> vad;
  {
    std::lock_guard guard(audioLock_);
    audioAccumulator_.insert(audioAccumulator_.end(), samples.begin(), samples.end());
    // The local copy keeps the session alive through pushAudio even if stop_streaming drops the
    // member meanwhile.
    vad = vadSession_;
  }
  // on_segment takes audioLock_, so push_audio runs without it.
  if (vad) vad->pushAudio(samples);
}

// Fetches the voice-activity model and opens a session on it. Without a model or after a failed
// creation, done still runs and streaming goes on with partial passes but no segments.
void LocalWhisperService::ensureVadSession(std::function<void()> done) {
  std::string engineText = settings::read(*env_.defaults, settings::vadEngine);
  bool useTen = isTenVadSelected(*env_.defaults);
  auto store = std::make_shared<VadModelStore>(env_.vadModels, VadModelStore::Voice::localWhisper);
  std::weak_ptr<LocalWhisperService> weak = weak_from_this();
  store->ensureVadModel(
      useTen, [weak, store, useTen, engineText, done](std::optional<std::filesystem::path> path) {
        auto self = weak.lock();
        if (self) {
          if (!path) {
            log().error("VAD model unavailable — segment injection disabled in toggle mode");
          } else {
            VadConfig config = makeVadConfig(*self->env_.defaults, useTen, path->string());
            try {
              auto session = self->env_.makeVadSession(
                  config, std::make_shared<WeakVadCallback<LocalWhisperService>>(weak));
              {
                // The session is built before the lock is taken, so feed is held up only for the
                // pointer assignment.
                std::lock_guard guard(self->audioLock_);
                self->vadSession_ = std::move(session);
              }
              log().info("VadSession ready (engine={})", Public(engineText));
            } catch (...) {
              log().error("VadSession init failed: {}",
                          Public(describeError(std::current_exception())));
            }
          }
        }
        if (done) done();
      });
}

// The timer is created on env_.main, so two quick calls can both be queued before either has
// stored one. The exchange then hands the second the first one's timer, and it cancels it, leaving
// one running.
void LocalWhisperService::startPartialTimer() {
  stopPartialTimer();
  std::weak_ptr<LocalWhisperService> weak = weak_from_this();
  env_.main->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    auto timer = self->env_.main->scheduleRepeating(kPartialInterval, [weak] {
      if (auto self = weak.lock()) self->tick();
    });
    std::shared_ptr<WorkItem> previous;
    {
      std::lock_guard guard(self->lock_);
      previous = std::exchange(self->partialTimer_, timer);
    }
    if (previous) previous->cancel();
  });
}

void LocalWhisperService::stopPartialTimer() {
  std::shared_ptr<WorkItem> timer;
  {
    std::lock_guard guard(lock_);
    // Taking the timer out under the lock means two simultaneous callers cannot both receive it.
    // The cancelling itself is passed to env_.main, where the timer was scheduled.
    timer = std::exchange(partialTimer_, nullptr);
  }
  if (timer) env_.main->async([timer] { timer->cancel(); });
}

void LocalWhisperService::tick() {
  {
    std::lock_guard guard(lock_);
    // A tick that finds a pass still running is skipped, so slow passes do not pile up.
    if (isPartialInFlight_ || !isStreaming_) return;
    isPartialInFlight_ = true;
  }
  std::weak_ptr<LocalWhisperService> weak = weak_from_this();
  // lock_ must be free by now: transcribePartial may call done before returning, for example with
  // too little audio, and done takes lock_ again.
  transcribePartial([weak] {
    if (auto self = weak.lock()) {
      std::lock_guard guard(self->lock_);
      self->isPartialInFlight_ = false;
    }
  });
}

// Transcribes everything accumulated since the start or the last segment, so each result replaces
// the earlier partial text instead of extending it. Both tick and stop_streaming depend on done
// being called on each path, to clear the in-flight flag and to signal the semaphore.
void LocalWhisperService::transcribePartial(std::function<void()> done) {
  if (!whisperPipeline_) {
    if (done) done();
    return;
  }
  std::vector<float> copy;
  {
    std::lock_guard guard(audioLock_);
    // Working on a copy lets the tap go on appending during the pass.
    copy = audioAccumulator_;
  }
  if (copy.size() < kMinimumPassSamples) {
    if (done) done();
    return;
  }
  std::weak_ptr<LocalWhisperService> weak = weak_from_this();
  whisperPipeline_->transcribe(
      std::move(copy), decodingOptions(), [weak, done](WhisperTranscribeResult result) {
        auto self = weak.lock();
        if (self) {
          if (auto* error = std::get_if<std::string>(&result)) {
            log().error("Partial transcription error: {}", Public(*error));
          } else {
            std::string text = joinedText(std::get<std::vector<WhisperTranscription>>(result));
            // An empty result leaves latestTranscript_ alone, so stop_streaming can still return
            // earlier text.
            if (!text.empty()) {
              {
                std::lock_guard guard(self->lock_);
                self->latestTranscript_ = text;
              }
              log().debug("partial: {}", Private(text));
              if (self->onPartialTranscript) self->onPartialTranscript(text);
            }
          }
        }
        if (done) done();
      });
}

void LocalWhisperService::on_segment(const std::vector<float>& samples) {
  {
    std::lock_guard guard(audioLock_);
    // The segment arrives with its own samples, so the accumulator starts afresh and later partial
    // passes do not repeat this speech. The transcription moves to env_.main, because this runs
    // inside pushAudio on the feeding thread.
    audioAccumulator_.clear();
  }
  std::weak_ptr<LocalWhisperService> weak = weak_from_this();
  env_.main->async([weak, samples] {
    if (auto self = weak.lock()) self->transcribeSegment(samples);
  });
}

void LocalWhisperService::on_error(const std::string& message) {
  log().error("VAD error: {}", Public(message));
}

void LocalWhisperService::transcribeSegment(std::vector<float> samples) {
  if (!whisperPipeline_) return;
  std::weak_ptr<LocalWhisperService> weak = weak_from_this();
  whisperPipeline_->transcribe(
      std::move(samples), decodingOptions(), [weak](WhisperTranscribeResult result) {
        auto self = weak.lock();
        if (!self) return;
        if (auto* error = std::get_if<std::string>(&result)) {
          log().error("Segment transcription error: {}", Public(*error));
          if (self->onError) self->onError(*error);
          return;
        }
        std::string text = joinedText(std::get<std::vector<WhisperTranscription>>(result));
        if (text.empty()) return;
        bool streaming = false;
        {
          std::lock_guard guard(self->lock_);
          self->latestTranscript_ = text;
          // A result that arrives after stop_streaming still updates the stored text but is no
          // longer reported as a segment.
          streaming = self->isStreaming_;
        }
        log().debug("segment: {}", Private(text));
        if (streaming && self->onSegmentTranscript) self->onSegmentTranscript(text);
      });
}

// Blocks until the final pass ends or finalPassLimit runs out. The pass is queued on env_.main, so
// a caller occupying that queue would hold up the very work it waits for.
FinalTranscript LocalWhisperService::stop_streaming() {
  log().info("stopStreaming");
  {
    std::lock_guard guard(lock_);
    // Cleared first, so that ticks already queued return without starting a pass.
    isStreaming_ = false;
  }
  stopPartialTimer();
  std::shared_ptr<VadSessionProtocol> dropped;
  {
    std::lock_guard guard(audioLock_);
    // Moved out under the lock and released after it, so a session is not destroyed while
    // audioLock_ is held, which on_segment also takes.
    dropped = std::move(vadSession_);
  }
  dropped.reset();

  // Shared ownership matters after a timeout: the pass may finish later and signal when this
  // function has already returned.
  auto signal = std::make_shared<Semaphore>();
  std::weak_ptr<LocalWhisperService> weak = weak_from_this();
  env_.main->async([weak, signal] {
    auto self = weak.lock();
    if (!self) {
      signal->signal();
      return;
    }
    self->transcribePartial([signal] { signal->signal(); });
  });
  if (!signal->waitFor(env_.finalPassLimit)) {
    log().error("Final transcription timed out after 3s");
  }
  // The engine runs until here, so audio that arrives before the final pass takes its copy is
  // still included.
  stopAudioEngine();
  std::string text;
  {
    std::lock_guard guard(lock_);
    // After a timeout this is the text of the last pass that stored one, or empty if none did.
    text = latestTranscript_;
  }
  log().info("Final transcript: {}", Private(text));
  return FinalTranscript{text, std::string("zh-TW")};
}

void LocalWhisperService::stopAudioEngine() {
  if (!audioEngine_) return;
  // Emptying the member first makes a repeated call return at once. An engine that never started
  // is just released, and a running one loses its tap before it stops.
  auto engine = std::move(audioEngine_);
  if (engine->isRunning()) {
    engine->removeTap();
    engine->stop();
  }
  log().info("Audio engine stopped");
}

}  // namespace vqapp
