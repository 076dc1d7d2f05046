/*
 * Turns pushed audio into text through a recognition backend, with inference kept on the blocking
 * pool. Audio always lands in a buffer; with a detector it also goes through the cutter, and each
 * segment that closes is recognised by its own detached task, which reports through the callback.
 * Partial and final passes are coroutines that own the session while they run and return their
 * outcome to the awaiting caller. The buffer and the segment options have separate locks, which
 * are released before inference, callbacks and detector calls.
 */
#include "ffi/vocalquill-ffi/sherpa_session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "backends/stt-sherpa-onnx/backend.hpp"
#include "core/text/unicode.hpp"
#include "ffi/vocalquill-ffi/stderr_line.hpp"

namespace vq::ffi {

namespace {

constexpr double kSampleRate = 16000.0;

FfiSherpaError failure(const SttError& e) {
  return FfiSherpaError{FfiSherpaError::Failure{e.to_string()}};
}

// Recognition of `samples` on the blocking pool; a body awaits it without blocking its thread.
auto transcribe_blocking(std::shared_ptr<SttBackend> backend, std::vector<float> samples,
                         SttOpts opts) {
  // The job owns its samples and options and shares the backend, so it depends on nothing in the
  // caller's frame.
  return run_blocking([backend = std::move(backend), samples = std::move(samples),
                       opts = std::move(opts)] { return backend->transcribe(samples, opts); });
}

// Drives a task to its end on the runtime thread: each wake queues the next poll there. The
// task is destroyed once finished, which also ends the reference cycle through its waker.
template <class T>
class Detached : public std::enable_shared_from_this<Detached<T>> {
 public:
  static void spawn(Runtime& runtime, Task<T> task) {
    // The constructor is private, which rules out make_shared. The object needs a shared owner
    // before the first step, because step calls shared_from_this.
    auto self = std::shared_ptr<Detached>(new Detached(runtime, std::move(task)));
    runtime.spawn([self] { self->step(); });
  }

 private:
  Detached(Runtime& runtime, Task<T> task) : runtime_(runtime), task_(std::move(task)) {}

  void step() {
    auto self = this->shared_from_this();
    // The waker's copy of `self` keeps this object alive while the task waits. A wake queues a
    // step instead of polling in place, so polls happen one after another on the single runtime
    // thread, whichever thread does the waking.
    const bool finished = task_.poll([self] { self->runtime_.spawn([self] { self->step(); }); });
    if (!finished) return;
    // A failure is kept aside so that the task is destroyed on this path as well; rethrowing
    // straight from take would skip the reset and leave the reference cycle in place.
    std::exception_ptr panic;
    try {
      task_.take();
    } catch (...) {
      panic = std::current_exception();
    }
    task_.reset();
    // A panic ends this task only; the runtime reports it.
    if (panic) std::rethrow_exception(panic);
  }

  Runtime& runtime_;
  Task<T> task_;
};

// The parameters are taken by value so that they live in the coroutine frame, beyond the
// push_audio call that started the task.
Task<Unit> segment_task(std::shared_ptr<SttBackend> backend,
                        std::shared_ptr<SttPartialCallback> callback, std::vector<float> padded,
                        SttOpts opts) {
  const auto started = std::chrono::steady_clock::now();
  // Read before the samples are moved into the job, after which `padded` no longer tells the
  // length.
  const std::size_t padded_count = padded.size();
  auto work = transcribe_blocking(backend, std::move(padded), std::move(opts));
  auto result = co_await work;
  if (!result) {
    callback->on_error(result.error().to_string());
    co_return Unit{};
  }
  const std::string& text = result.value();
  // A transcript of nothing but whitespace triggers no callback. Other text is passed on
  // untrimmed.
  if (text::trim(text).empty()) co_return Unit{};
  const auto infer_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
  // The length includes preroll and tail padding. For example, 32000 samples are 2000 ms, and an
  // inference time of 500 ms then gives a factor of 0.25. That time runs from before the job is
  // submitted until this task resumes, so waiting for a free pool thread counts too.
  const double audio_ms = static_cast<double>(padded_count) / kSampleRate * 1000.0;
  // The floor of 1 ms keeps the division defined for very short audio.
  const double rtf = static_cast<double>(infer_ms) / std::max(audio_ms, 1.0);
  write_stderr_line(
      fmt::format("sherpa rtf={:.2f} audio={}ms infer={}ms", rtf, audio_ms, infer_ms));
  callback->on_segment_transcript(text);
  co_return Unit{};
}

}  // namespace

// A null detector leaves `cutter_` null, and that pointer selects the mode from then on:
// push_audio then only buffers, and finalize recognises the whole buffer instead of the detector's
// tail.
SherpaOnnxSession::SherpaOnnxSession(std::unique_ptr<VadDetector> vad, Runtime* runtime,
                                     std::shared_ptr<SttBackend> backend,
                                     std::shared_ptr<SttPartialCallback> callback)
    : cutter_(vad ? std::make_unique<SegmentCutter>(std::move(vad)) : nullptr),
      runtime_(runtime),
      backend_(std::move(backend)),
      callback_(std::move(callback)) {
  buffer_.reserve(kInitialBufferSamples);
}

Task<SherpaOnnxSession::NewResult> SherpaOnnxSession::create(
    SttConfig config, std::shared_ptr<SttPartialCallback> callback) {
  return create(std::move(config), std::move(callback),
                std::make_shared<sherpa::SherpaOnnxBackend>());
}

Task<SherpaOnnxSession::NewResult> SherpaOnnxSession::create(
    SttConfig config, std::shared_ptr<SttPartialCallback> callback,
    std::shared_ptr<SttBackend> backend) {
  std::unique_ptr<VadDetector> vad;
  // Built before the model is loaded and held in the frame, so it is ready to hand over once
  // loading succeeds.
  if (config.vad_config) vad = build_vad_from_config(*config.vad_config);
  // Awaiters are named locals throughout: g++ 12 mishandles non-trivial temporaries that live
  // across a co_await (it destroys their captures twice).
  auto load = run_blocking([backend, config] { return backend->load(config); });
  auto loaded = co_await load;
  if (!loaded) {
    // The detector, the backend and the callback go with this frame.
    co_return Err{failure(loaded.error())};
  }
  co_return std::make_shared<SherpaOnnxSession>(std::move(vad), &Runtime::instance(),
                                                std::move(backend), std::move(callback));
}

void SherpaOnnxSession::push_audio(std::span<const float> samples) {
  {
    std::lock_guard lock(buffer_mutex_);
    // Done with a detector as well, because transcribe_partial reads its window from this buffer.
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  }
  if (!cutter_) return;
  auto segments = cutter_->push(samples);
  if (segments.empty()) return;
  {
    // Whatever of this push follows the segment's end goes too: the detector already holds it.
    std::lock_guard lock(buffer_mutex_);
    // Partial passes now start from the audio of later pushes and do not repeat speech that a
    // closed segment already covers.
    buffer_.clear();
  }
  for (auto& segment : segments) spawn_segment_task(std::move(segment));
}

void SherpaOnnxSession::spawn_segment_task(std::vector<float> padded) {
  SttOpts opts;
  {
    std::lock_guard lock(opts_mutex_);
    // Copied under the lock, so a segment keeps the options in force when its task was created,
    // even if they are replaced during recognition.
    opts = opts_;
  }
  Detached<Unit>::spawn(*runtime_,
                        segment_task(backend_, callback_, std::move(padded), std::move(opts)));
}

void SherpaOnnxSession::set_inference_opts(SttOpts opts) {
  std::lock_guard lock(opts_mutex_);
  opts_ = std::move(opts);
}

// The body is a static coroutine that takes the session as a shared_ptr, so the frame keeps it
// alive across the wait; a member coroutine would hold only a raw `this`. The session must
// therefore already be owned by a shared_ptr, as create arranges.
Task<Result<Unit, FfiSherpaError>> SherpaOnnxSession::transcribe_partial(SttOpts opts) {
  return transcribe_partial_body(shared_from_this(), std::move(opts));
}

Task<Result<Unit, FfiSherpaError>> SherpaOnnxSession::transcribe_partial_body(
    std::shared_ptr<SherpaOnnxSession> self, SttOpts opts) {
  std::vector<float> window;
  {
    std::lock_guard lock(self->buffer_mutex_);
    const std::size_t skip = self->buffer_.size() > kPartialWindowSamples
                                 ? self->buffer_.size() - kPartialWindowSamples
                                 : 0;
    // Copies the newest samples and leaves the buffer as it is, so successive partials can cover
    // the same speech. One sample over the window limit gives a skip of 1; at or below the limit
    // the whole buffer is taken.
    window.assign(self->buffer_.begin() + static_cast<std::ptrdiff_t>(skip), self->buffer_.end());
  }
  // Without samples the backend answers at once, so the call finishes in its first poll.
  std::optional<Result<std::string, SttError>> outcome;
  if (window.empty()) {
    outcome.emplace(self->backend_->transcribe({}, opts));
  } else {
    auto work = transcribe_blocking(self->backend_, std::move(window), opts);
    outcome.emplace(co_await work);
  }
  auto& result = *outcome;
  if (!result) {
    const std::string text = result.error().to_string();
    // The failure is reported twice with the same text: to the callback here, and to the awaiting
    // caller as the error below.
    self->callback_->on_error(text);
    co_return Err{FfiSherpaError{FfiSherpaError::Failure{text}}};
  }
  // Unlike a segment's transcript, an empty partial is delivered too.
  self->callback_->on_partial(result.value());
  co_return Unit{};
}

Task<Result<std::string, FfiSherpaError>> SherpaOnnxSession::finalize(SttOpts opts) {
  return finalize_body(shared_from_this(), std::move(opts));
}

Task<Result<std::string, FfiSherpaError>> SherpaOnnxSession::finalize_body(
    std::shared_ptr<SherpaOnnxSession> self, SttOpts opts) {
  // Also stored for segment tasks created later; the pass below uses `opts` directly.
  self->set_inference_opts(opts);
  if (self->cutter_) {
    // Closed segments were already handed to their own tasks by push_audio, so only what the
    // detector still holds is recognised here, without padding.
    std::vector<float> tail = self->cutter_->finish();
    {
      std::lock_guard lock(self->buffer_mutex_);
      self->buffer_.clear();
    }
    // No inference over the silence after the last closed segment.
    if (tail.empty()) co_return std::string();
    auto work = transcribe_blocking(self->backend_, std::move(tail), opts);
    auto result = co_await work;
    if (!result) co_return Err{failure(result.error())};
    co_return std::move(result).value();
  }

  std::vector<float> all;
  {
    std::lock_guard lock(self->buffer_mutex_);
    // Copied, not moved: when recognition fails, the return below comes before the clear and the
    // samples stay in the buffer.
    all = self->buffer_;
  }
  std::optional<Result<std::string, SttError>> outcome;
  if (all.empty()) {
    outcome.emplace(self->backend_->transcribe({}, opts));
  } else {
    auto work = transcribe_blocking(self->backend_, std::move(all), opts);
    outcome.emplace(co_await work);
  }
  auto& result = *outcome;
  if (!result) co_return Err{failure(result.error())};
  {
    // Samples pushed while the pass ran go too: the dictation is over.
    std::lock_guard lock(self->buffer_mutex_);
    self->buffer_.clear();
  }
  co_return std::move(result).value();
}

// Drops the buffered audio and whatever the detector has gathered. Segment tasks already spawned
// own their samples and are not stopped by this, so their callbacks can still arrive afterwards.
void SherpaOnnxSession::cancel() {
  {
    std::lock_guard lock(buffer_mutex_);
    buffer_.clear();
  }
  if (cutter_) cutter_->reset_detector();
}

}  // namespace vq::ffi
