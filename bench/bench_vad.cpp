// The voice-activity detector, fed 15 s of spoken English (espeak-ng) in 512-sample chunks:
//  - VadSession::push_audio against the bare sherpa-onnx detector. Passes of the two alternate,
//    pair after pair, in one run; prints the median of the pairs' time ratios (target: at most
//    1.1), which a busy machine moves far less than a ratio of totals, and each side's
//    real-time factor.
//  - The bare detector on one onnxruntime thread and on two, side by side in the same way: the
//    CPU time of the process per second of audio (onnxruntime's own threads included) and the
//    time each pass takes. Target: the thread count the application uses (kVadThreads) costs
//    no more CPU than the other.
//
// Usage: bench_vad [silero_vad.onnx]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_measure.hpp"
#include "bench/bench_speech.hpp"
#include "bench/bench_target.hpp"
#include "ffi/vocalquill-ffi/vad_common.hpp"
#include "ffi/vocalquill-ffi/vad_session.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vq::bench::median;
using vq::bench::quantile;

constexpr std::size_t kChunk = 512;
constexpr double kSeconds = 15.0;
constexpr int kPairs = 41;
constexpr int kThreadPairs = 15;

class CountingCallback : public vq::ffi::VadSegmentCallback {
 public:
  void on_segment(const std::vector<float>& samples) override {
    ++segments;
    samples_out += samples.size();
  }
  void on_error(const std::string&) override {}
  std::size_t segments = 0;
  std::size_t samples_out = 0;
};

// The bare library: accept, then copy and release every finished segment.
class DirectVad {
 public:
  explicit DirectVad(const std::string& model, std::int32_t threads = vq::ffi::kVadThreads)
      : api_(vq::sherpa::api()) {
    vq::sherpa::VadModelConfig c{};
    c.silero_vad.model = model.c_str();
    c.silero_vad.threshold = 0.5f;
    c.silero_vad.min_silence_duration = 0.3f;
    c.silero_vad.min_speech_duration = 0.25f;
    c.silero_vad.max_speech_duration = 20.f;
    c.silero_vad.window_size = 512;
    c.sample_rate = 16000;
    c.num_threads = threads;
    vad_ = api_->create_voice_activity_detector(&c, 30.f);
  }
  ~DirectVad() { api_->destroy_voice_activity_detector(vad_); }

  void push(std::span<const float> chunk) {
    api_->vad_accept_waveform(vad_, chunk.data(), static_cast<std::int32_t>(chunk.size()));
    while (!api_->vad_empty(vad_)) {
      const auto* seg = api_->vad_front(vad_);
      copy_.assign(seg->samples, seg->samples + seg->n);
      api_->destroy_speech_segment(seg);
      api_->vad_pop(vad_);
      ++segments;
    }
  }
  std::size_t segments = 0;

 private:
  const vq::sherpa::Api* api_;
  const vq::sherpa::VoiceActivityDetector* vad_;
  std::vector<float> copy_;
};

// One pass over the whole audio, chunk by chunk; only the pushing is timed.
template <typename Push>
double timed_pass(const std::vector<float>& audio, Push&& push) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < audio.size(); i += kChunk) {
    push(std::span<const float>(audio).subspan(i, std::min(kChunk, audio.size() - i)));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds of both passes of each side, and the segments each side closed over both.
struct Pair {
  double direct = 0;
  double session = 0;
  std::size_t direct_segments = 0;
  std::size_t session_segments = 0;
};

// Two passes of each detector in the order A B B A, A being the direct detector in one pair and
// the session in the next. On a busy machine the first and the second place of a run can differ
// by several percent, the sign changing from run to run; each side holds both places once, so
// that cancels within the pair. Fresh detectors per pair give their worker threads a new
// placement each time, and a burst of load elsewhere spoils only a pair or two, which the median
// passes over.
Pair run_pair(const std::string& model, const std::vector<float>& audio, bool direct_first) {
  DirectVad direct(model);
  auto callback = std::make_shared<CountingCallback>();
  auto session = vq::ffi::VadSession::create(vq::bench::sileroConfig(model), callback).value();
  Pair p;
  auto run_direct = [&] {
    p.direct += timed_pass(audio, [&](std::span<const float> chunk) { direct.push(chunk); });
  };
  auto run_session = [&] {
    p.session +=
        timed_pass(audio, [&](std::span<const float> chunk) { session->push_audio(chunk); });
  };
  if (direct_first) {
    run_direct();
    run_session();
    run_session();
    run_direct();
  } else {
    run_session();
    run_direct();
    run_direct();
    run_session();
  }
  p.direct_segments = direct.segments;
  p.session_segments = callback->segments;
  return p;
}

// CPU time of the process and wall time of passes of the bare detector on one onnxruntime
// thread and on two, in the same A B B A order as above.
struct ThreadPair {
  double cpu[2] = {0, 0};   // by threads - 1
  double wall[2] = {0, 0};  // by threads - 1
};

ThreadPair run_thread_pair(const std::string& model, const std::vector<float>& audio,
                           bool one_first) {
  DirectVad one(model, 1), two(model, 2);
  ThreadPair p;
  auto pass = [&](DirectVad& vad, int index) {
    const double cpu = vq::bench::processCpuSeconds();
    p.wall[index] += timed_pass(audio, [&](std::span<const float> chunk) { vad.push(chunk); });
    p.cpu[index] += vq::bench::processCpuSeconds() - cpu;
  };
  const int first = one_first ? 0 : 1;
  pass(first == 0 ? one : two, first);
  pass(first == 0 ? two : one, 1 - first);
  pass(first == 0 ? two : one, 1 - first);
  pass(first == 0 ? one : two, first);
  return p;
}

// Which thread count costs the less CPU per second of audio, measured side by side; the target
// holds the application's count to be that one.
void compare_threads(const std::string& model, const std::vector<float>& audio) {
  const double audio_s = static_cast<double>(audio.size()) / 16000.0;
  std::vector<double> cpu[2], wall[2], ratios;
  for (int i = 0; i < kThreadPairs; ++i) {
    const ThreadPair p = run_thread_pair(model, audio, i % 2 == 0);
    for (int t = 0; t < 2; ++t) {
      cpu[t].push_back(p.cpu[t] / 2 / audio_s);
      wall[t].push_back(p.wall[t] / 2 / audio_s);
    }
    const int used = vq::ffi::kVadThreads - 1;
    ratios.push_back(p.cpu[used] / p.cpu[1 - used]);
  }
  for (int t = 0; t < 2; ++t) {
    std::printf(
        "bench_vad: bare detector on %d onnxruntime thread%s: %.2f ms CPU and %.2f ms a second of "
        "audio (median of %d pairs)%s\n",
        t + 1, t == 0 ? " " : "s", median(cpu[t]) * 1e3, median(wall[t]) * 1e3, kThreadPairs,
        t + 1 == vq::ffi::kVadThreads ? ", used by the application" : "");
  }
  vq::bench::printTarget("VAD CPU per second of audio, threads used / the other count",
                         median(ratios), vq::bench::Bound::atMost, 1.00, "x", 3);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string model = argc > 1 ? argv[1] : VQ_SILERO_MODEL;
  std::string why;
  if (!vq::sherpa::api(&why)) {
    std::fprintf(stderr, "bench_vad: %s\n", why.c_str());
    return 1;
  }
  const auto audio = vq::bench::spokenAudio(kSeconds, 16000, 1);
  if (audio.empty()) {
    std::fprintf(stderr, "bench_vad: espeak-ng and sox are needed to make the speech\n");
    return 1;
  }
  run_pair(model, audio, true);  // warm-up: model file cache, allocator
  std::vector<double> ratios, direct, session;
  Pair last;
  for (int i = 0; i < kPairs; ++i) {
    last = run_pair(model, audio, i % 2 == 0);
    direct.push_back(last.direct / 2);
    session.push_back(last.session / 2);
    ratios.push_back(last.session / last.direct);
  }
  const double ratio = median(ratios);
  const double audio_s = static_cast<double>(audio.size()) / 16000.0;
  std::printf(
      "bench_vad: %d pairs of 2+2 passes over %.1f s of speech in %zu-sample chunks, %zu "
      "segments a pass (direct %zu)\n",
      kPairs, audio_s, kChunk, last.session_segments / 2, last.direct_segments / 2);
  std::printf("bench_vad: direct sherpa-onnx VAD  median %.3f s a pass (rtf %.4f)\n",
              median(direct), median(direct) / audio_s);
  std::printf("bench_vad: VadSession::push_audio  median %.3f s a pass (rtf %.4f)\n",
              median(session), median(session) / audio_s);
  std::printf(
      "bench_vad: ratio session/direct, median of %d pairs (middle half %.3f .. %.3f, all %.3f .. "
      "%.3f)\n",
      kPairs, quantile(ratios, 0.25), quantile(ratios, 0.75), quantile(ratios, 0.0),
      quantile(ratios, 1.0));
  vq::bench::printTarget("VadSession / direct sherpa-onnx VAD", ratio, vq::bench::Bound::atMost,
                         1.10, "x", 3);
  compare_threads(model, audio);
  return 0;
}
