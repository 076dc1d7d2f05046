#include "ffi/vocalquill-ffi/vad_session.hpp"

#include <utility>
#include <vector>

namespace vq::ffi {

Result<std::shared_ptr<VadSession>, FfiVadError> VadSession::create(
    const VadConfig& config, std::shared_ptr<VadSegmentCallback> callback) {
  auto vad = build_vad_from_config(config);
  if (!vad) return Err{FfiVadError{FfiVadError::Failure{"VAD model load failed"}}};
  return std::make_shared<VadSession>(std::move(vad), std::move(callback));
}

VadSession::VadSession(std::unique_ptr<VadDetector> vad,
                       std::shared_ptr<VadSegmentCallback> callback)
    : callback_(std::move(callback)), vad_(std::move(vad)) {}

void VadSession::push_audio(std::span<const float> samples) {
  std::vector<std::vector<float>> segments;
  {
    std::lock_guard lock(vad_mutex_);
    vad_->accept_waveform(samples);
    segments = drain_segments(*vad_);
  }
  std::vector<float> before;
  {
    // The preroll does not hold this call's samples yet, so it is the audio just before them.
    // Copied only when a segment closed: most pushes close none, and this runs on the audio
    // thread.
    std::lock_guard lock(preroll_mutex_);
    if (!segments.empty()) before = preroll_.snapshot();
    preroll_.append(samples);
  }
  for (const auto& segment : segments) {
    callback_->on_segment(pad_segment(before, segment));
  }
}

void VadSession::cancel() {
  {
    std::lock_guard lock(vad_mutex_);
    vad_->reset();
  }
  std::lock_guard lock(preroll_mutex_);
  preroll_.clear();
}

}  // namespace vq::ffi
