#include "ffi/vocalquill-ffi/segment_cutter.hpp"

namespace vq::ffi {

std::vector<std::vector<float>> SegmentCutter::push(std::span<const float> samples) {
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
  for (auto& segment : segments) segment = pad_segment(before, segment);
  return segments;
}

std::vector<float> SegmentCutter::finish() {
  std::lock_guard lock(vad_mutex_);
  vad_->flush();
  if (vad_->empty()) return {};
  std::vector<float> tail = vad_->front();
  vad_->pop();
  return tail;
}

void SegmentCutter::reset_detector() {
  std::lock_guard lock(vad_mutex_);
  vad_->reset();
}

void SegmentCutter::clear_preroll() {
  std::lock_guard lock(preroll_mutex_);
  preroll_.clear();
}

}  // namespace vq::ffi
