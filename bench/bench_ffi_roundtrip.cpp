// One dictation (hold, a few hundred growing partials up to ~2,000 characters, release) driven
// through the exported entry points by the shell's wrappers, against the same dictation on the
// core's session object called directly. Blocks of dictations of the two alternate in pairs
// (A B B A), timed in CPU time of the process; prints the median of the pairs' ratios. Target:
// at most 1.2.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Vocalquill/Binding/Async.hpp"
#include "Vocalquill/Binding/Objects.hpp"
#include "bench/bench_measure.hpp"
#include "bench/bench_target.hpp"
#include "ffi/vocalquill-ffi/lib.hpp"

namespace {

constexpr int kPartials = 340;
constexpr int kPairs = 15;
constexpr int kBlock = 5;  // dictations in a row: each side runs on caches of its own

std::vector<std::string> partials() {
  std::vector<std::string> out;
  std::string text;
  const std::string piece = "今天天氣很好，";  // 21 bytes; ~2,000 characters at the end
  for (int i = 0; i < kPartials; ++i) {
    text += piece.substr(0, (i % 2) ? 21 : 15);
    out.push_back(text);
  }
  return out;
}

// Shell-side callbacks that do nothing.
struct ShellStt : vqapp::FfiSttCallback {
  void start_streaming(vqapp::RecordingMode) override {}
  vqapp::FinalTranscript stop_streaming() override { return {}; }
};
struct ShellInjector : vqapp::FfiTextInjectorCallback {
  vqapp::SegmentHandle begin_segment() override { return {1}; }
  vqapp::InjectionResult update_segment(vqapp::SegmentHandle, const std::string&) override {
    return {};
  }
  vqapp::InjectionResult replace_segment(vqapp::SegmentHandle, const std::string&) override {
    return {};
  }
  vqapp::InjectionResult commit_all_via_clipboard(const std::string&) override { return {}; }
};
struct ShellTransport : vqapp::FfiLlmTransport {
  vqapp::SendResult send(const vqapp::HttpRequest&) override {
    return {vqapp::HttpResponse{200, {}}};
  }
};
struct ShellUi : vqapp::FfiUiCallback {
  void on_state_change(vqapp::SessionState) override {}
  void show_notification(const std::string&, vqapp::NotificationLevel) override {}
  void on_live_transcript(const std::string&) override {}
};

// The same, as the core holds them when called directly.
struct CoreStt : vq::ffi::FfiSttCallback {
  void start_streaming(vq::RecordingMode) override {}
  vq::FinalTranscript stop_streaming() override { return {}; }
};
struct CoreInjector : vq::ffi::FfiTextInjectorCallback {
  vq::SegmentHandle begin_segment() override { return {1}; }
  vq::InjectionResult update_segment(vq::SegmentHandle, const std::string&) override { return {}; }
  vq::InjectionResult replace_segment(vq::SegmentHandle, const std::string&) override { return {}; }
  vq::InjectionResult commit_all_via_clipboard(const std::string&) override { return {}; }
};
struct CoreTransport : vq::ffi::FfiLlmTransport {
  vq::Result<vq::HttpResponse, vq::TransportError> send(const vq::HttpRequest&) override {
    return vq::HttpResponse{200, {}};
  }
};
struct CoreUi : vq::ffi::FfiUiCallback {
  void on_state_change(vq::SessionState) override {}
  void show_notification(const std::string&, vq::NotificationLevel) override {}
  void on_live_transcript(const std::string&) override {}
};

double through_interface(const std::vector<std::string>& texts) {
  vqapp::FfiSession s(std::make_shared<ShellStt>(), std::make_shared<ShellInjector>(),
                      std::make_shared<ShellTransport>(), std::make_shared<ShellUi>(), std::nullopt,
                      false, {}, "gemini", "m");
  const double started = vq::bench::processCpuSeconds();
  s.onTriggerEvent(vqapp::TriggerEvent::holdStart);
  for (const auto& p : texts) s.onPartialTranscript(p);
  s.onTriggerEvent(vqapp::TriggerEvent::holdRelease);
  return vq::bench::processCpuSeconds() - started;
}

double direct(const std::vector<std::string>& texts) {
  vq::ffi::FfiSession s(std::make_shared<CoreStt>(), std::make_shared<CoreInjector>(),
                        std::make_shared<CoreTransport>(), std::make_shared<CoreUi>(), std::nullopt,
                        false, {}, "gemini", "m");
  const double started = vq::bench::processCpuSeconds();
  s.on_trigger_event(vq::TriggerEvent::HoldStart);
  for (const auto& p : texts) s.on_partial_transcript(p);
  s.on_trigger_event(vq::TriggerEvent::HoldRelease);
  return vq::bench::processCpuSeconds() - started;
}

}  // namespace

int main() {
  std::freopen("/dev/null", "w", stderr);  // the session's log lines are not what is measured
  const auto texts = partials();
  through_interface(texts);  // warm up both paths (contract check, allocators)
  direct(texts);
  std::vector<double> ffi, plain, ratios;
  for (int pair = 0; pair < kPairs; ++pair) {
    double f = 0, d = 0;
    auto interfaceBlock = [&] {
      for (int i = 0; i < kBlock; ++i) f += through_interface(texts);
    };
    auto directBlock = [&] {
      for (int i = 0; i < kBlock; ++i) d += direct(texts);
    };
    if (pair % 2 == 0) {
      interfaceBlock();
      directBlock();
      directBlock();
      interfaceBlock();
    } else {
      directBlock();
      interfaceBlock();
      interfaceBlock();
      directBlock();
    }
    ffi.push_back(f / (2 * kBlock));
    plain.push_back(d / (2 * kBlock));
    ratios.push_back(f / d);
  }
  const double f = vq::bench::median(ffi), d = vq::bench::median(plain);
  std::printf(
      "bench_ffi_roundtrip: %d partials up to %zu bytes; interface %.3f ms, direct %.3f ms\n",
      kPartials, texts.back().size(), f * 1e3, d * 1e3);
  std::printf("bench_ffi_roundtrip: ratio, median of %d pairs of blocks (all %.3f .. %.3f)\n",
              kPairs, vq::bench::quantile(ratios, 0.0), vq::bench::quantile(ratios, 1.0));
  vq::bench::printTarget("ffi interface / direct, CPU", vq::bench::median(ratios),
                         vq::bench::Bound::atMost, 1.20, "x", 3);
  return 0;
}
