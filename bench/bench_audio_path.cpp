// The local engines' audio path: 48 kHz stereo capture buffers of 4096 frames converted to
// 16 kHz mono and pushed into the core's local-recognition session (Silero voice-activity
// detection on the pushing thread, as in a dictation), against the conversion alone. Prints the
// ratio of the two and the real-time factor of each; the target is at least 200x real time for
// the whole path on one core.
//
// Usage: bench_audio_path [silero_vad_v5.onnx]   (defaults to the model the tests use)

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "Vocalquill/Platform/audio.hpp"
#include "bench/bench_target.hpp"
#include "core/shared-types/stt_backend.hpp"
#include "ffi/vocalquill-ffi/sherpa_session.hpp"
#include "tests/support/run_task.hpp"

namespace {

constexpr double kInputRate = 48000;
constexpr std::uint32_t kFrames = 4096;
constexpr double kSeconds = 120;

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

// Stereo buffers of speech-like audio: bursts of a voiced tone with noise, and pauses, so the
// detector sees both speech and silence.
std::vector<vqapp::AudioBuffer> captureBuffers() {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<vqapp::AudioBuffer> buffers;
  auto total = static_cast<std::uint64_t>(kInputRate * kSeconds);
  for (std::uint64_t start = 0; start < total; start += kFrames) {
    vqapp::AudioBuffer b;
    b.format = {kInputRate, 2};
    b.frameLength = kFrames;
    b.frameCapacity = kFrames;
    b.channels.assign(2, std::vector<float>(kFrames));
    for (std::uint32_t i = 0; i < kFrames; ++i) {
      double t = static_cast<double>(start + i) / kInputRate;
      bool voiced = std::fmod(t, 3.0) < 1.8;
      float v = voiced ? static_cast<float>(0.3 * std::sin(2 * M_PI * 180 * t) *
                                            (0.6 + 0.4 * std::sin(2 * M_PI * 4 * t)))
                       : 0.0f;
      b.channels[0][i] = v + noise(rng);
      b.channels[1][i] = v + noise(rng);
    }
    buffers.push_back(std::move(b));
  }
  return buffers;
}

// Seconds spent converting every buffer (and, with a session, pushing it).
double run(const std::vector<vqapp::AudioBuffer>& buffers, vq::ffi::SherpaOnnxSession* session) {
  auto converter = vqapp::makeAudioConverter({kInputRate, 2}, {16000, 1});
  auto started = std::chrono::steady_clock::now();
  std::size_t samples = 0;
  for (const auto& buffer : buffers) {
    auto out = vqapp::AudioBuffer::allocate(
        {16000, 1}, vqapp::convertedFrameCapacity(16000, kInputRate, buffer.frameLength) + 64);
    if (!out || converter->convert(buffer, *out)) {
      std::fprintf(stderr, "conversion failed\n");
      std::exit(1);
    }
    std::vector<float> mono(out->channels[0].begin(), out->channels[0].begin() + out->frameLength);
    samples += mono.size();
    if (session != nullptr) session->push_audio(mono);
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  if (samples == 0) std::exit(1);
  return elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
  const char* model = argc > 1 ? argv[1] : VQ_SILERO_MODEL;
  auto buffers = captureBuffers();

  vq::SttConfig config;
  config.model_dir = "unused";
  vq::VadConfig::Silero silero;
  silero.model_path = model;
  silero.threshold = 0.5f;
  silero.min_silence_duration = 0.3f;
  silero.min_speech_duration = 0.25f;
  silero.max_speech_duration = 20.0f;
  config.vad_config = vq::VadConfig{silero};
  auto created = vq::test::run_task(vq::ffi::SherpaOnnxSession::create(
      config, std::make_shared<NoCallback>(), std::make_shared<SilentBackend>()));
  if (!created.ok()) {
    std::fprintf(stderr, "could not create the session\n");
    return 1;
  }
  auto session = created.value();
  if (!session->has_vad()) {
    std::fprintf(stderr, "the voice-activity detector could not be built from %s\n", model);
    return 1;
  }

  run(buffers, nullptr);  // warm-up
  double conversion = 1e9, path = 1e9;
  for (int i = 0; i < 3; ++i) {
    conversion = std::min(conversion, run(buffers, nullptr));
    path = std::min(path, run(buffers, session.get()));
  }
  std::printf("bench_audio_path: %.0f s of 48 kHz stereo in %u-frame buffers\n", kSeconds, kFrames);
  std::printf("  conversion alone:          %8.1f ms  %8.0fx real time\n", conversion * 1000,
              kSeconds / conversion);
  std::printf("  conversion + push (Silero): %7.1f ms  %8.0fx real time\n", path * 1000,
              kSeconds / path);
  std::printf("  ratio path / conversion:    %7.2f\n", path / conversion);
  vq::bench::printTarget("audio path speed, times real time", kSeconds / path,
                         vq::bench::Bound::atLeast, 200, "x", 0);
  return 0;
}
