// The local engines' audio path: 48 kHz stereo capture buffers of 4096 frames of spoken
// English converted to 16 kHz mono and pushed into the core's local-recognition session (the
// voice-activity detector on the pushing thread, as in a dictation; the closed segments go to a
// backend that answers at once). Its baseline is the same conversion feeding the bare detector
// the same audio, built as the session builds it. Passes of the two alternate pair after pair
// (A B B A, fresh session and detector each pair), timed in CPU time of the whole process
// (onnxruntime's threads and the segment tasks included).
// Target: the path costs at most 1.10 times its baseline (median of the pairs' ratios). How
// many times faster than real time each runs is printed beside it: on a machine shared with
// other work that figure moves with their load (the model alone sits near 200x in CPU time
// here), so it is no verdict.
//
// Usage: bench_audio_path [silero_vad_v5.onnx]   (defaults to the model the tests use)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/audio.hpp"
#include "bench/bench_measure.hpp"
#include "bench/bench_speech.hpp"
#include "bench/bench_target.hpp"
#include "core/shared-types/stt_backend.hpp"
#include "ffi/vocalquill-ffi/sherpa_session.hpp"
#include "ffi/vocalquill-ffi/vad_common.hpp"
#include "tests/support/run_task.hpp"

namespace {

constexpr double kInputRate = 48000;
constexpr std::uint32_t kFrames = 4096;
constexpr double kSeconds = 20;
constexpr int kPairs = 31;

// Recognition is not part of the path measured here: segments are handed to this backend,
// which answers at once.
class SilentBackend final : public vq::SttBackend {
 public:
  vq::Result<std::string, vq::SttError> transcribe(std::span<const float>,
                                                   const vq::SttOpts&) override {
    return std::string();
  }
  vq::Result<vq::Unit, vq::SttError> load(const vq::SttConfig&) override { return vq::Unit{}; }
  void unload() override {}
  bool is_ready() const override { return true; }
};

class NoCallback final : public vq::ffi::SttPartialCallback {
 public:
  void on_partial(const std::string&) override {}
  void on_error(const std::string&) override {}
  void on_segment_transcript(const std::string&) override {}
};

// The capture buffers: speech at 48 kHz in two channels, as a microphone delivers it.
std::vector<vqapp::AudioBuffer> captureBuffers() {
  const std::vector<float> interleaved = vq::bench::spokenAudio(kSeconds, 48000, 2);
  std::vector<vqapp::AudioBuffer> buffers;
  const std::size_t frames = interleaved.size() / 2;
  for (std::size_t start = 0; start + kFrames <= frames; start += kFrames) {
    vqapp::AudioBuffer b;
    b.format = {kInputRate, 2};
    b.frameLength = kFrames;
    b.frameCapacity = kFrames;
    b.channels.assign(2, std::vector<float>(kFrames));
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      b.channels[0][i] = interleaved[2 * (start + i)];
      b.channels[1][i] = interleaved[2 * (start + i) + 1];
    }
    buffers.push_back(std::move(b));
  }
  return buffers;
}

std::shared_ptr<vq::ffi::SherpaOnnxSession> makeSession(const char* model) {
  vq::SttConfig config;
  config.model_dir = "unused";
  config.vad_config = vq::bench::sileroConfig(model);
  auto created = vq::test::run_task(vq::ffi::SherpaOnnxSession::create(
      config, std::make_shared<NoCallback>(), std::make_shared<SilentBackend>()));
  if (!created.ok() || !created.value()->has_vad()) {
    std::fprintf(stderr, "bench_audio_path: no session with a detector from %s\n", model);
    std::exit(1);
  }
  return created.value();
}

// CPU seconds of the process spent converting every buffer and handing the result on.
template <class Sink>
double pass(const std::vector<vqapp::AudioBuffer>& buffers, Sink&& sink) {
  auto converter = vqapp::makeAudioConverter({kInputRate, 2}, {16000, 1});
  const double started = vq::bench::processCpuSeconds();
  for (const auto& buffer : buffers) {
    auto out = vqapp::AudioBuffer::allocate(
        {16000, 1}, vqapp::convertedFrameCapacity(16000, kInputRate, buffer.frameLength) + 64);
    if (!out || converter->convert(buffer, *out)) {
      std::fprintf(stderr, "bench_audio_path: conversion failed\n");
      std::exit(1);
    }
    std::vector<float> mono(out->channels[0].begin(), out->channels[0].begin() + out->frameLength);
    sink(std::span<const float>(mono));
  }
  return vq::bench::processCpuSeconds() - started;
}

struct Pair {
  double path = 0;
  double baseline = 0;
  std::size_t segments = 0;  // closed by the bare detector over its two passes
};

// Two passes of each side in the order A B B A, A being the path in one pair and the baseline
// in the next, so that neither always has the first or the second place.
Pair runPair(const std::vector<vqapp::AudioBuffer>& buffers, const char* model, bool pathFirst) {
  auto session = makeSession(model);
  auto detector = vq::ffi::build_vad_from_config(vq::bench::sileroConfig(model));
  if (!detector) std::exit(1);
  Pair p;
  auto path = [&] {
    p.path += pass(buffers, [&](std::span<const float> mono) { session->push_audio(mono); });
  };
  auto baseline = [&] {
    p.baseline += pass(buffers, [&](std::span<const float> mono) {
      detector->accept_waveform(mono);
      p.segments += vq::ffi::drain_segments(*detector).size();
    });
  };
  if (pathFirst) {
    path();
    baseline();
    baseline();
    path();
  } else {
    baseline();
    path();
    path();
    baseline();
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const char* model = argc > 1 ? argv[1] : VQ_SILERO_MODEL;
  const auto buffers = captureBuffers();
  if (buffers.empty()) {
    std::fprintf(stderr, "bench_audio_path: espeak-ng and sox are needed to make the speech\n");
    return 1;
  }
  const double audioSeconds = static_cast<double>(buffers.size() * kFrames) / kInputRate;
  runPair(buffers, model, true);  // warm-up: model file cache, allocator
  std::vector<double> ratios, path, baseline;
  std::size_t segments = 0;
  for (int i = 0; i < kPairs; ++i) {
    const Pair p = runPair(buffers, model, i % 2 == 0);
    ratios.push_back(p.path / p.baseline);
    path.push_back(p.path / 2);
    baseline.push_back(p.baseline / 2);
    segments = p.segments / 2;
  }
  const double pathSeconds = vq::bench::median(path);
  const double baselineSeconds = vq::bench::median(baseline);
  std::printf(
      "bench_audio_path: %.0f s of 48 kHz stereo speech in %u-frame buffers, %zu segments a "
      "pass, %d pairs, voice-activity model on %d onnxruntime thread(s)\n",
      audioSeconds, kFrames, segments, kPairs, vq::ffi::kVadThreads);
  std::printf("  conversion + bare detector:  %7.1f ms CPU  %6.0fx real time\n",
              baselineSeconds * 1e3, audioSeconds / baselineSeconds);
  std::printf("  conversion + session push:   %7.1f ms CPU  %6.0fx real time\n", pathSeconds * 1e3,
              audioSeconds / pathSeconds);
  std::printf("  ratio path / baseline: median %.3f (all %.3f .. %.3f)\n",
              vq::bench::median(ratios), vq::bench::quantile(ratios, 0.0),
              vq::bench::quantile(ratios, 1.0));
  vq::bench::printTarget("audio path / conversion + bare voice-activity model, CPU",
                         vq::bench::median(ratios), vq::bench::Bound::atMost, 1.10, "x", 3);
  return 0;
}
