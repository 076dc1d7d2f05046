/*
 * Joins a segment cutter to a callback. create builds the detector first, so a failed model load
 * leaves no session behind; push_audio reports closed segments in the order the cutter returns
 * them, and cancel reports none.
 */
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
    : callback_(std::move(callback)), cutter_(std::move(vad)) {}

void VadSession::push_audio(std::span<const float> samples) {
  // The cutter has returned the full list before the first callback runs.
  for (const auto& segment : cutter_.push(samples)) callback_->on_segment(segment);
}

void VadSession::cancel() {
  cutter_.reset_detector();
  cutter_.clear_preroll();
}

}  // namespace vq::ffi
