#pragma once

// The sherpa-onnx voice-activity detector as both local-audio sessions use it, and its
// construction from the user's voice-activity settings.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "backends/stt-sherpa-onnx/sherpa_api.hpp"
#include "core/shared-types/stt_backend.hpp"

namespace vq::ffi {

// One sherpa-onnx detector; destroyed with the object. Not synchronised: the sessions keep it
// behind a lock of their own.
class VadDetector {
 public:
  VadDetector(const sherpa::Api* api, const sherpa::VoiceActivityDetector* handle)
      : api_(api), handle_(handle) {}
  ~VadDetector();
  VadDetector(const VadDetector&) = delete;
  VadDetector& operator=(const VadDetector&) = delete;

  void accept_waveform(std::span<const float> samples);
  bool empty() const;
  // A copy of the oldest finished segment's samples (the library's record is released).
  std::vector<float> front() const;
  void pop();
  void flush();
  void reset();

 private:
  const sherpa::Api* api_;
  const sherpa::VoiceActivityDetector* handle_;
};

// Copies of the finished segments' samples, oldest first, each popped from the detector;
// segments without samples are dropped.
std::vector<std::vector<float>> drain_segments(VadDetector& vad);

// The onnxruntime threads a detector runs on. The model is small and runs window by window: a
// second thread makes it no faster and costs about 40 % more CPU, spinning between windows
// (bench_vad measures both side by side).
inline constexpr std::int32_t kVadThreads = 1;

// A detector for `config` (Silero window 512, TEN window 160, 16 kHz, 30 s of buffer) on
// `threads` threads, or null after writing the failure line to stderr.
std::unique_ptr<VadDetector> build_vad_from_config(const VadConfig& config,
                                                   std::int32_t threads = kVadThreads);

}  // namespace vq::ffi
