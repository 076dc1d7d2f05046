#pragma once

// VadSession: cuts pushed 16 kHz audio into speech segments and hands each one, with the audio
// just before it and a short silence after it, to the shell's VadSegmentCallback on the
// pushing thread.

#include <memory>
#include <span>

#include "core/shared-types/result.hpp"
#include "core/shared-types/stt_backend.hpp"
#include "core/shared-types/types.hpp"
#include "ffi/vocalquill-ffi/foreign_callbacks.hpp"
#include "ffi/vocalquill-ffi/segment_cutter.hpp"
#include "ffi/vocalquill-ffi/vad_common.hpp"

namespace vq::ffi {

class VadSession {
 public:
  // `new` of the interface. Fails with "VAD model load failed" when no detector can be built.
  static Result<std::shared_ptr<VadSession>, FfiVadError> create(
      const VadConfig& config, std::shared_ptr<VadSegmentCallback> callback);

  // Runs detection on the caller's thread and calls on_segment for every segment it closes,
  // before returning, with no lock held.
  void push_audio(std::span<const float> samples);

  // Back to the initial state: detector reset, preroll emptied.
  void cancel();

  VadSession(std::unique_ptr<VadDetector> vad, std::shared_ptr<VadSegmentCallback> callback);

 private:
  std::shared_ptr<VadSegmentCallback> callback_;
  SegmentCutter cutter_;
};

}  // namespace vq::ffi
