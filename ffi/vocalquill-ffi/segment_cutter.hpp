#pragma once

// Speech segments cut from pushed 16 kHz audio as both local-audio sessions cut them: the
// detector, and the preroll put in front of every segment it closes, each behind a lock of its
// own (pushes come from the audio thread while the session's other calls come from elsewhere).

#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "ffi/vocalquill-ffi/preroll.hpp"
#include "ffi/vocalquill-ffi/vad_common.hpp"

namespace vq::ffi {

class SegmentCutter {
 public:
  explicit SegmentCutter(std::unique_ptr<VadDetector> vad) : vad_(std::move(vad)) {}
  SegmentCutter(const SegmentCutter&) = delete;
  SegmentCutter& operator=(const SegmentCutter&) = delete;

  // Runs detection on `samples` and returns every segment it closed, oldest first, each with the
  // audio just before it and the tail padding after it (pad_segment).
  std::vector<std::vector<float>> push(std::span<const float> samples);

  // Ends the detector's input and returns the oldest segment it then holds, unpadded; empty when
  // it holds none.
  std::vector<float> finish();
  // Back to the detector's initial state; the preroll stays.
  void reset_detector();
  void clear_preroll();

 private:
  std::mutex vad_mutex_;
  const std::unique_ptr<VadDetector> vad_;
  std::mutex preroll_mutex_;
  Preroll preroll_;
};

}  // namespace vq::ffi
