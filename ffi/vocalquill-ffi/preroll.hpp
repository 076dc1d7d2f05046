#pragma once

// The newest audio pushed into a local-audio session, put in front of every speech segment so
// that the detector's late start does not clip the first syllable.

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace vq::ffi {

inline constexpr std::size_t kPrerollSamples = 4800;      // 0.3 s at 16 kHz
inline constexpr std::size_t kTailPaddingSamples = 3200;  // 0.2 s of silence after a segment

// A ring of the newest kPrerollSamples samples; appends and copies are at most two block copies.
class Preroll {
 public:
  Preroll() : ring_(kPrerollSamples) {}

  // The held samples, oldest first.
  std::vector<float> snapshot() const {
    std::vector<float> out;
    out.reserve(size_);
    const std::size_t first = std::min(size_, kPrerollSamples - start_);
    out.insert(out.end(), ring_.begin() + static_cast<std::ptrdiff_t>(start_),
               ring_.begin() + static_cast<std::ptrdiff_t>(start_ + first));
    out.insert(out.end(), ring_.begin(),
               ring_.begin() + static_cast<std::ptrdiff_t>(size_ - first));
    return out;
  }

  void append(std::span<const float> samples) {
    if (samples.size() >= kPrerollSamples) samples = samples.last(kPrerollSamples);
    // From the slot after the newest sample to the ring's end, then from its start; whatever
    // was oldest there is overwritten.
    const std::size_t end = (start_ + size_) % kPrerollSamples;
    const std::size_t first = std::min(samples.size(), kPrerollSamples - end);
    std::copy_n(samples.begin(), first, ring_.begin() + static_cast<std::ptrdiff_t>(end));
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), ring_.begin());
    const std::size_t total = size_ + samples.size();
    if (total > kPrerollSamples) start_ = (start_ + total - kPrerollSamples) % kPrerollSamples;
    size_ = std::min(total, kPrerollSamples);
  }

  void clear() {
    start_ = 0;
    size_ = 0;
  }
  std::size_t size() const { return size_; }

 private:
  std::vector<float> ring_;
  std::size_t start_ = 0;  // index of the oldest sample
  std::size_t size_ = 0;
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
