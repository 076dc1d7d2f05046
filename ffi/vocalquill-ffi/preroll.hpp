#pragma once

// The newest audio pushed into a local-audio session, put in front of every speech segment so
// that the detector's late start does not clip the first syllable.

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

namespace vq::ffi {

inline constexpr std::size_t kPrerollSamples = 4800;  // 0.3 s at 16 kHz
inline constexpr std::size_t kTailPaddingSamples = 3200;  // 0.2 s of silence after a segment

class Preroll {
 public:
  std::vector<float> snapshot() const { return {ring_.begin(), ring_.end()}; }

  void append(std::span<const float> samples) {
    if (samples.size() >= kPrerollSamples) {
      ring_.assign(samples.end() - kPrerollSamples, samples.end());
      return;
    }
    ring_.insert(ring_.end(), samples.begin(), samples.end());
    while (ring_.size() > kPrerollSamples) ring_.pop_front();
  }

  void clear() { ring_.clear(); }
  std::size_t size() const { return ring_.size(); }

 private:
  std::deque<float> ring_;
};

// `before`, then `segment`, then the tail padding of zeros.
inline std::vector<float> pad_segment(const std::vector<float>& before,
                                      const std::vector<float>& segment) {
  std::vector<float> out;
  out.reserve(before.size() + segment.size() + kTailPaddingSamples);
  out.insert(out.end(), before.begin(), before.end());
  out.insert(out.end(), segment.begin(), segment.end());
  out.resize(out.size() + kTailPaddingSamples, 0.0f);
  return out;
}

}  // namespace vq::ffi
