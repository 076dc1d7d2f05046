/*
 * Turns microphone audio into text with a local model. A start sets a flag and continues on the
 * main queue, where the session is loaded once and kept, then an audio tap feeds converted samples
 * to it. Partial texts come back through the callback methods, and the last one is kept as a
 * fallback. A stop blocks its caller while the final text is produced on the main queue, so it
 * must be called from another thread. One lock guards the session, converter, streaming flag and
 * last partial; a second guards the audio engine.
 */
#include "Vocalquill/Engines/sherpa_onnx_service.hpp"

#include <cmath>

#include "Vocalquill/Engines/engine_support.hpp"
#include "Vocalquill/Engines/model_folder_check.hpp"
#include "Vocalquill/Platform/Linux/soxr_audio_converter.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Services/speech_service.hpp"

namespace vqapp {
namespace {

const Logger& log() { return Logger::speech(); }

// For the log only: each kind other than funAsrNano is written as qwen3Asr.
const char* providerCaseName(SttProviderKind kind) {
  return kind == SttProviderKind::funAsrNano ? "funAsrNano" : "qwen3Asr";
}

void createThroughBinding(const SttConfig& config, std::shared_ptr<SttPartialCallback> callback,
                          std::function<void(SherpaONNXService::SessionResult)> done) {
  // The result is rewrapped because the binding hands out its concrete session type, while the
  // service holds the protocol type so that another makeSession can take its place. An error
  // passes through unchanged.
  SherpaOnnxSession::create(
      config, std::move(callback),
      [done = std::move(done)](AsyncResult<std::shared_ptr<SherpaOnnxSession>> result) {
        if (result.ok()) {
          done(SherpaONNXService::SessionResult(
              std::shared_ptr<SherpaOnnxSessionProtocol>(result.get())));
        } else {
          done(SherpaONNXService::SessionResult(result.error()));
        }
      });
}

}  // namespace

std::shared_ptr<SherpaONNXService> SherpaONNXService::create(
    SherpaONNXModel model, std::vector<std::string> customTerms,
    std::optional<std::string> languageHint, Environment environment) {
  return std::make_shared<SherpaONNXService>(model, std::move(customTerms), std::move(languageHint),
                                             std::move(environment));
}

SherpaONNXService::SherpaONNXService(SherpaONNXModel model, std::vector<std::string> customTerms,
                                     std::optional<std::string> languageHint,
                                     Environment environment)
    : model_(model),
      customTerms_(std::move(customTerms)),
      languageHint_(std::move(languageHint)),
      env_(std::move(environment)) {
  if (!env_.makeSession) env_.makeSession = createThroughBinding;
  // Overwrites the queue the caller may have set there, so the VAD store and this service share
  // one main queue.
  env_.vadModels.main = env_.main;
}

SttOpts SherpaONNXService::makeInferenceOpts() const {
  SttOpts opts;
  opts.languageHint = languageHint_;
  // Fun-ASR Nano takes no hotwords.
  if (providerKind(model_) == SttProviderKind::qwen3Asr) opts.hotwords = customTerms_;
  opts.sampleRate = 16000;
  return opts;
}

std::uint32_t SherpaONNXService::outputCapacity(std::uint32_t frames, double inputRate) {
  // The 64 frames are headroom on top of the computed capacity: a result of 1600 gives a buffer of
  // 1664, and a result of 0 still gives 64.
  return convertedFrameCapacity(kLocalEngineFormat.sampleRate, inputRate, frames) + 64;
}

// Ends at once when a session is already held, without calling onLoadResult. Otherwise three steps
// follow in order: the folder check, the VAD model, the session. The lock is held only to read or
// store the session, never across a step or a callback.
void SherpaONNXService::preload(std::function<void()> done) {
  bool loaded = false;
  {
    std::lock_guard guard(lock_);
    loaded = session_ != nullptr;
  }
  if (loaded) {
    if (done) done();
    return;
  }
  // A folder that lacks a file is said as such, and nothing is loaded.
  if (auto problem = modelFolderProblem(model_, installDirectory(model_))) {
    log().error("sherpa preload failed: {} ({})", Public(*problem),
                Public(installDirectory(model_).string()));
    lastLoadFailure_ = *problem;
    if (onLoadResult) onLoadResult(problem);
    if (done) done();
    return;
  }
  bool useTen = isTenVadSelected(*env_.defaults);
  auto store = std::make_shared<VadModelStore>(env_.vadModels, VadModelStore::Voice::sherpa);
  std::weak_ptr<SherpaONNXService> weak = weak_from_this();
  // The callback holds the store itself, which keeps it alive until the answer comes, but the
  // service only weakly, so a slow load does not prolong its life.
  store->ensureVadModel(useTen, [weak, store, useTen, done = std::move(done)](
                                    std::optional<std::filesystem::path> vadPath) {
    auto self = weak.lock();
    if (!self) return;
    SttConfig config;
    config.modelDir = installDirectory(self->model_).string();
    config.numThreads = 4;
    config.provider = providerKind(self->model_);
    // Without a VAD path the load still goes on, with vadConfig left at its default.
    if (vadPath) config.vadConfig = makeVadConfig(*self->env_.defaults, useTen, vadPath->string());
    log().info("sherpa preload provider={} model={}", Public(providerCaseName(config.provider)),
               Public(rawValue(self->model_)));
    self->env_.makeSession(config, std::make_shared<WeakPartialCallback<SherpaONNXService>>(weak),
                           [weak, done](SessionResult result) {
                             auto self = weak.lock();
                             if (self) {
                               std::optional<std::string> failure;
                               if (result.ok()) {
                                 {
                                   std::lock_guard guard(self->lock_);
                                   // A session stored meanwhile by another preload wins; this one
                                   // is released.
                                   if (!self->session_) self->session_ = result.get();
                                 }
                                 log().info("sherpa preload ok");
                               } else {
                                 // The loader's text is for the log; its files were all in
                                 // place, so what the user can know is that they are unusable.
                                 log().error("sherpa preload failed: {}",
                                             Public(describeError(result.error())));
                                 failure = modelFilesUnusable(StandardLogSink::shownStoreFile());
                                 self->lastLoadFailure_ = *failure;
                               }
                               // Comes after the session is stored and before `done`, so startTask
                               // finds both the session and the report in place when it continues.
                               if (self->onLoadResult) self->onLoadResult(failure);
                             }
                             // Runs even when the service is gone, so a `done` that uses the
                             // service must hold it weakly and check, as startTask's does.
                             if (done) done();
                           });
  });
}

void SherpaONNXService::start_streaming(RecordingMode mode) {
  log().info("sherpa startStreaming mode={}", Public(recordingModeName(mode)));
  {
    // Both are set before the task is queued: the old partial must not become the fallback of this
    // recording, and a stop that arrives before the task runs must find the flag set so that it
    // can clear it.
    std::lock_guard guard(lock_);
    lastSuccessfulPartial_.clear();
    isStreaming_ = true;
  }
  std::weak_ptr<SherpaONNXService> weak = weak_from_this();
  env_.main->async([weak] {
    if (auto self = weak.lock()) self->startTask();
  });
}

void SherpaONNXService::startTask() {
  std::weak_ptr<SherpaONNXService> weak = weak_from_this();
  preload([weak] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<SherpaOnnxSessionProtocol> session;
    bool streaming = false;
    {
      std::lock_guard guard(self->lock_);
      session = self->session_;
      streaming = self->isStreaming_;
    }
    if (!session) {
      log().error("sherpa startStreaming aborted — session not available");
      // With onLoadResult set, the failure has already been reported there, and a second report
      // through onError would be a duplicate. Without it, on_error is the one way the user hears
      // of it.
      if (self->onLoadResult) {
        // The load's own report (above, through onLoadResult) names the reason.
        log().error("sherpa on_error: {}", Public("Sherpa model failed to load"));
      } else {
        self->on_error("Sherpa model failed to load");
      }
      return;
    }
    // Loading can outlast a short recording: if stop_streaming ran meanwhile, the flag is false
    // and the microphone is not opened. The session stays loaded for the next start.
    if (!streaming) {
      log().info("sherpa startStreaming aborted — already stopped before tap started");
      return;
    }
    // Set at each start, because the session may come from an earlier preload, whose configuration
    // carries neither the hotwords nor the language hint.
    session->setInferenceOpts(self->makeInferenceOpts());
    if (auto error = self->startAudioCapture()) {
      log().error("sherpa audio tap failed: {}", Public(*error));
      if (self->onError) self->onError(*error);
    }
  });
}

std::optional<std::string> SherpaONNXService::startAudioCapture() {
  std::unique_ptr<AudioEngine> engine = env_.audio->makeEngine();
  AudioFormat input = engine->inputFormat();
  std::shared_ptr<AudioConverter> converter = makeAudioConverter(input, kLocalEngineFormat);
  {
    std::lock_guard guard(lock_);
    converter_ = converter;
  }
  AudioEngine* raw = engine.get();
  {
    std::lock_guard guard(audioLock_);
    audioEngine_ = std::move(engine);
  }
  std::weak_ptr<SherpaONNXService> weak = weak_from_this();
  // The service owns the engine and the engine holds the tap, so a strong pointer here would be a
  // cycle that keeps both alive.
  raw->installTap(kLocalEngineTapFrames, [weak](const AudioBuffer& buffer) {
    if (auto self = weak.lock()) self->convertAndPush(buffer);
  });
  return raw->start();
}

void SherpaONNXService::convertAndPush(const AudioBuffer& buffer) {
  std::shared_ptr<AudioConverter> converter;
  std::shared_ptr<SherpaOnnxSessionProtocol> session;
  {
    // Copies of both pointers are taken so that conversion runs without the lock, and a stop that
    // resets converter_ meanwhile cannot destroy the one in use. A buffer that arrives after the
    // reset is dropped.
    std::lock_guard guard(lock_);
    converter = converter_;
    session = session_;
  }
  if (!converter || !session) return;
  auto output = AudioBuffer::allocate(kLocalEngineFormat,
                                      outputCapacity(buffer.frameLength, buffer.format.sampleRate));
  if (!output) return;
  if (auto error = converter->convert(buffer, *output)) {
    log().error("sherpa converter error: {}", Public(*error));
    return;
  }
  if (output->channels.empty()) return;
  const auto& first = output->channels[0];
  // Only the frames actually written are pushed: of a channel with room for 1664 samples that
  // holds 1600 frames, 1600 go to the session. The minimum also keeps the copy inside the channel.
  std::size_t count = std::min<std::size_t>(output->frameLength, first.size());
  session->pushAudio(std::vector<float>(first.begin(), first.begin() + count));
}

void SherpaONNXService::stopAudioCapture() {
  std::unique_ptr<AudioEngine> engine;
  {
    std::lock_guard guard(audioLock_);
    // Moving the engine out lets it be stopped without audioLock_ held, and makes a repeated stop
    // find nothing to do.
    engine = std::move(audioEngine_);
  }
  if (!engine) return;
  if (engine->isRunning()) {
    engine->removeTap();
    engine->stop();
  }
  std::lock_guard guard(lock_);
  converter_.reset();
}

FinalTranscript SherpaONNXService::stop_streaming() {
  log().info("sherpa stopStreaming");
  {
    std::lock_guard guard(lock_);
    isStreaming_ = false;
  }
  // Capture ends before the session is finalized, so that the final text covers the audio already
  // pushed.
  stopAudioCapture();

  std::shared_ptr<SherpaOnnxSessionProtocol> session;
  {
    std::lock_guard guard(lock_);
    session = session_;
  }
  SttOpts opts = makeInferenceOpts();
  // Shared rather than local by reference: after a timeout this function returns while the
  // finalize callback may still be pending, and that callback then writes to these.
  auto result = std::make_shared<FinalizeResult>();
  auto signal = std::make_shared<Semaphore>();
  if (session) {
    std::weak_ptr<SherpaONNXService> weak = weak_from_this();
    env_.main->async([weak, session, opts, result, signal] {
      // The waiting caller must be released on this path too, or it would sit out the whole limit.
      if (!weak.lock()) {
        signal->signal();
        return;
      }
      auto started = std::chrono::steady_clock::now();
      session->finalize(opts, [weak, started, result, signal](AsyncResult<std::string> outcome) {
        if (outcome.ok()) {
          auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
          log().info("sherpa finalize elapsed={}ms count={}", static_cast<long>(elapsed),
                     static_cast<long>(characterCount(outcome.get())));
          // Released at the end of this branch, before the signal, so the woken caller does not
          // have to wait for it.
          std::lock_guard guard(result->mutex);
          result->text = outcome.get();
        } else {
          const std::string why = describeError(outcome.error());
          log().error("sherpa finalize failed: {} — falling back to last partial", Public(why));
          if (auto self = weak.lock(); self && self->onError) self->onError(why);
        }
        signal->signal();
      });
    });
  } else {
    log().error("sherpa stopStreaming with no active session");
    signal->signal();
  }

  if (!signal->waitFor(env_.finalizeLimit)) {
    log().error("sherpa finalize timed out after 5s — falling back to last partial");
  }
  std::optional<std::string> finalText;
  {
    std::lock_guard guard(result->mutex);
    finalText = result->text;
  }
  std::string fallback;
  {
    std::lock_guard guard(lock_);
    fallback = lastSuccessfulPartial_;
  }
  FinalTranscript transcript;
  // An empty final text counts as none: with "" as the result and "good morn" as the last partial,
  // "good morn" is returned. The same holds after an error or a timeout.
  transcript.text = finalText && !finalText->empty() ? *finalText : fallback;
  transcript.language = std::string();
  return transcript;
}

void SherpaONNXService::on_partial(const std::string& text) {
  // An empty partial must not erase the last useful text, which stop_streaming may need.
  if (text.empty()) return;
  {
    std::lock_guard guard(lock_);
    lastSuccessfulPartial_ = text;
  }
  log().debug("sherpa partial: {}", Private(text));
  if (onPartialTranscript) onPartialTranscript(text);
}

void SherpaONNXService::on_error(const std::string& message) {
  log().error("sherpa on_error: {}", Public(message));
  if (onError) onError(message);
}

// Leaves the stored partial alone, so segment texts play no part in the fallback of
// stop_streaming.
void SherpaONNXService::on_segment_transcript(const std::string& text) {
  log().info("sherpa segment transcript chars={} text={}", static_cast<long>(characterCount(text)),
             Private(text));
  if (onSegmentTranscript) onSegmentTranscript(text);
}

}  // namespace vqapp
