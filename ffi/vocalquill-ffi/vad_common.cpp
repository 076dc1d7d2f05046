/*
 * Drives the sherpa-onnx detector through its function table and copies finished segments into
 * vectors the caller owns. build_vad_from_config fills in one model's settings, creates the handle
 * and gives it to a VadDetector, which destroys it at the end. Audio enters through
 * accept_waveform, and drain_segments then repeats empty, front and pop until nothing is left. The
 * wrapper's calls pass the handle on unchecked, so the builder makes a detector only from a
 * non-null one.
 */
#include "ffi/vocalquill-ffi/vad_common.hpp"

#include <algorithm>
#include <climits>
#include <string>
#include <variant>

#include "ffi/vocalquill-ffi/stderr_line.hpp"

namespace vq::ffi {

namespace {

constexpr float kBufferSeconds = 30.0f;

void fill(sherpa::VadModelSettings& s, const VadParams& p, std::int32_t window) {
  // Borrows the path's characters: `p` must stay alive and unchanged until the detector has been
  // created from `s`.
  s.model = p.model_path.c_str();
  s.threshold = p.threshold;
  s.min_silence_duration = p.min_silence_duration;
  s.min_speech_duration = p.min_speech_duration;
  s.max_speech_duration = p.max_speech_duration;
  s.window_size = window;
}

}  // namespace

VadDetector::~VadDetector() {
  if (handle_) api_->destroy_voice_activity_detector(handle_);
}

void VadDetector::accept_waveform(std::span<const float> samples) {
  // The library takes a 32-bit count; very long pushes go in pieces.
  while (!samples.empty()) {
    // For example, 2,147,483,657 samples go in as 2,147,483,647 and then 10.
    const std::size_t n = std::min<std::size_t>(samples.size(), INT_MAX);
    api_->vad_accept_waveform(handle_, samples.data(), static_cast<std::int32_t>(n));
    samples = samples.subspan(n);
  }
}

bool VadDetector::empty() const { return api_->vad_empty(handle_) != 0; }

std::vector<float> VadDetector::front() const {
  const sherpa::Api* api = api_;
  auto release = [api](const sherpa::SpeechSegment* s) { api->destroy_speech_segment(s); };
  // Holds the library's record until the samples are copied, and releases it even if the copy
  // throws.
  std::unique_ptr<const sherpa::SpeechSegment, decltype(release)> seg(api_->vad_front(handle_),
                                                                      release);
  if (!seg) return {};
  std::vector<float> out;
  if (seg->samples && seg->n > 0) out.assign(seg->samples, seg->samples + seg->n);
  return out;
}

void VadDetector::pop() { api_->vad_pop(handle_); }
void VadDetector::flush() { api_->vad_flush(handle_); }
void VadDetector::reset() { api_->vad_reset(handle_); }

std::vector<std::vector<float>> drain_segments(VadDetector& vad) {
  std::vector<std::vector<float>> segments;
  while (!vad.empty()) {
    // Copied before the pop, which removes the segment front() reads. The pop also runs for an
    // empty copy, or the loop would never advance.
    auto samples = vad.front();
    vad.pop();
    if (!samples.empty()) segments.push_back(std::move(samples));
  }
  return segments;
}

std::unique_ptr<VadDetector> build_vad_from_config(const VadConfig& config, std::int32_t threads) {
  const VadParams& params = config.params();
  const sherpa::Api* api = sherpa::api();
  const sherpa::VoiceActivityDetector* handle = nullptr;
  if (api) {
    sherpa::VadModelConfig c{};
    if (std::holds_alternative<VadConfig::Silero>(config.value)) {
      fill(c.silero_vad, params, 512);
    } else {
      fill(c.ten_vad, params, 160);
    }
    c.sample_rate = 16000;
    c.num_threads = threads;
    c.provider = nullptr;
    c.debug = 0;
    try {
      handle = api->create_voice_activity_detector(&c, kBufferSeconds);
    } catch (...) {
      // A model file that is not a valid model: onnxruntime throws through the C API.
      handle = nullptr;
    }
  }
  // An unavailable library, a null result and an exception all end here.
  if (!handle) {
    write_stderr_line("sherpa: VAD create failed for " + params.model_path +
                      "; continuing without VAD");
    return nullptr;
  }
  return std::make_unique<VadDetector>(api, handle);
}

}  // namespace vq::ffi
