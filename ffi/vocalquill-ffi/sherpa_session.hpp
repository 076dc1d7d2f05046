#pragma once

// SherpaOnnxSession: on-device recognition of pushed 16 kHz audio. With a voice-activity
// detector, every speech segment it closes is recognised in the background (one detached task
// on the core runtime per segment) and its text goes to on_segment_transcript; `finalize` then
// recognises only the speech after the last closed segment. Without one, audio accumulates and
// `finalize` recognises all of it.
//
// The asynchronous operations return lazy tasks: the caller polls them (see task.hpp); their
// short parts run on the polling thread, model loading and recognition on the runtime's pool
// for blocking work. Each task holds its own reference to the session.

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "core/shared-types/result.hpp"
#include "core/shared-types/stt_backend.hpp"
#include "core/shared-types/types.hpp"
#include "ffi/vocalquill-ffi/foreign_callbacks.hpp"
#include "ffi/vocalquill-ffi/runtime.hpp"
#include "ffi/vocalquill-ffi/segment_cutter.hpp"
#include "ffi/vocalquill-ffi/task.hpp"
#include "ffi/vocalquill-ffi/vad_common.hpp"

namespace vq::ffi {

class SherpaOnnxSession : public std::enable_shared_from_this<SherpaOnnxSession> {
 public:
  using NewResult = Result<std::shared_ptr<SherpaOnnxSession>, FfiSherpaError>;

  static constexpr std::size_t kInitialBufferSamples = 320000;  // 20 s
  static constexpr std::size_t kPartialWindowSamples = 64000;   // 4 s

  // `new` of the interface: builds the detector (when configured) and loads the model into a
  // new SherpaOnnxBackend.
  static Task<NewResult> create(SttConfig config, std::shared_ptr<SttPartialCallback> callback);
  // The same with a backend of the caller's choice, loaded with `config`.
  static Task<NewResult> create(SttConfig config, std::shared_ptr<SttPartialCallback> callback,
                                std::shared_ptr<SttBackend> backend);

  // Appends to the buffer and runs detection; returns without waiting for any recognition.
  void push_audio(std::span<const float> samples);
  void set_inference_opts(SttOpts opts);
  // Recognises the newest 4 s of the buffer and reports the text through on_partial.
  Task<Result<Unit, FfiSherpaError>> transcribe_partial(SttOpts opts);
  // Recognises what is left of the dictation and empties the buffer.
  Task<Result<std::string, FfiSherpaError>> finalize(SttOpts opts);
  bool has_vad() const { return cutter_ != nullptr; }
  // Drops the buffered audio and resets the detector; segment tasks already running go on.
  void cancel();

  SherpaOnnxSession(std::unique_ptr<VadDetector> vad, Runtime* runtime,
                    std::shared_ptr<SttBackend> backend,
                    std::shared_ptr<SttPartialCallback> callback);

 private:
  static Task<Result<Unit, FfiSherpaError>> transcribe_partial_body(
      std::shared_ptr<SherpaOnnxSession> self, SttOpts opts);
  static Task<Result<std::string, FfiSherpaError>> finalize_body(
      std::shared_ptr<SherpaOnnxSession> self, SttOpts opts);

  void spawn_segment_task(std::vector<float> padded);

  const std::unique_ptr<SegmentCutter> cutter_;  // none without a detector; fixed for its life
  Runtime* const runtime_;
  const std::shared_ptr<SttBackend> backend_;
  const std::shared_ptr<SttPartialCallback> callback_;
  std::mutex buffer_mutex_;
  std::vector<float> buffer_;
  std::mutex opts_mutex_;
  SttOpts opts_;
};

}  // namespace vq::ffi
