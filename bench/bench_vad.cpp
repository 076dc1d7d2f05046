// VadSession::push_audio against the bare sherpa-onnx detector, both fed the same 15 s of
// spoken English (espeak-ng) in 512-sample chunks. Passes of the two alternate, pair after pair,
// in one run; prints the median of the pairs' time ratios (target: at most 1.1), which a busy
// machine moves far less than a ratio of totals, and each side's real-time factor.
//
// Usage: bench_vad [silero_vad.onnx]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_target.hpp"
#include "ffi/vocalquill-ffi/vad_session.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 512;
constexpr double kSeconds = 15.0;
constexpr int kPairs = 41;

bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sentences with pauses between them, repeated to kSeconds of 16 kHz float samples.
std::vector<float> speech() {
  const fs::path dir = fs::temp_directory_path() / ("vq-bench-vad-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string wav = (dir / "speech.wav").string();
  const std::string raw = (dir / "speech.raw").string();
  const std::string text =
      "Voice typing turns speech into text. [[_::_::_::_::]] The quick brown fox jumps over the "
      "lazy dog. [[_::_::_::_::]] Hold the key, speak, and the words appear where you type.";
  std::vector<float> out;
  if (run({"espeak-ng", "-g", "20", "-w", wav, text}) &&
      run({"sox", "-q", wav, "-t", "raw", "-r", "16000", "-c", "1", "-e", "floating-point", "-b",
           "32", raw, "pad", "0", "0.8", "gain", "-3"})) {
    std::ifstream in(raw, std::ios::binary | std::ios::ate);
    std::vector<float> one(static_cast<std::size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(one.data()), static_cast<std::streamsize>(one.size() * 4));
    const auto total = static_cast<std::size_t>(kSeconds * 16000);
    while (!one.empty() && out.size() < total) {
      const auto take = std::min(one.size(), total - out.size());
      out.insert(out.end(), one.begin(), one.begin() + static_cast<std::ptrdiff_t>(take));
    }
  }
  fs::remove_all(dir);
  return out;
}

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

vq::VadConfig config(const std::string& model) {
  vq::VadConfig::Silero s;
  s.model_path = model;
  s.threshold = 0.5f;
  s.min_silence_duration = 0.3f;
  s.min_speech_duration = 0.25f;
  s.max_speech_duration = 20.f;
  return vq::VadConfig{s};
}

// The bare library: accept, then copy and release every finished segment.
class DirectVad {
 public:
  explicit DirectVad(const std::string& model) : api_(vq::sherpa::api()) {
    vq::sherpa::VadModelConfig c{};
    c.silero_vad.model = model.c_str();
    c.silero_vad.threshold = 0.5f;
    c.silero_vad.min_silence_duration = 0.3f;
    c.silero_vad.min_speech_duration = 0.25f;
    c.silero_vad.max_speech_duration = 20.f;
    c.silero_vad.window_size = 512;
    c.sample_rate = 16000;
    c.num_threads = 2;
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
  auto session = vq::ffi::VadSession::create(config(model), callback).value();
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value below which a share q of the sorted values lies (nearest rank).
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[rank];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string model = argc > 1 ? argv[1] : VQ_SILERO_MODEL;
  std::string why;
  if (!vq::sherpa::api(&why)) {
    std::fprintf(stderr, "bench_vad: %s\n", why.c_str());
    return 1;
  }
  const auto audio = speech();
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
  return 0;
}
