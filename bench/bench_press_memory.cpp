// Memory of the real program over many dictations while accessibility is on: a desktop of its
// own (Xvfb, a private session bus and accessibility bus, no tray, so the menu-bar window stays
// open and is rebuilt at every change of state), the test editor holding a selection, and
// `vocalquill` with a local engine chosen, pressed and held for push-to-talk again and again.
// The resident memory is read after every press that follows a warm-up; what it grew by is the
// lowest reading of the last tenth of the presses above the lowest of the first tenth. A leak
// raises that floor press by press, while a moment's allocations (a reading taken while a
// dictation holds its buffers) do not.
// Target: it grows by at most 5 MB over 1,000 presses.
//
//   bench_press_memory [presses, default 1000]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_target.hpp"
#include "tests/support/accessible_desktop.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wav_writer.hpp"

namespace {

using vq::test::ChildProcess;

constexpr double kTargetGrowthMB = 5.0;
constexpr int kWarmUpPresses = 50;

double residentMB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 1000;
  vq::test::AccessibleDesktop desktop;
  if (!desktop.failure().empty() || !desktop.startAccessibilityService(true)) {
    std::fprintf(stderr, "bench_press_memory: no desktop here: %s\n", desktop.failure().c_str());
    return 1;
  }
  vq::test::TempDir home;
  auto editorEnv = desktop.environment(home / "editor-home");
  editorEnv.push_back("QT_QPA_PLATFORM=xcb");
  editorEnv.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
  std::filesystem::create_directories(home / "editor-out");
  ChildProcess editor({VQ_ACCESSIBLE_EDITOR, "--out", (home / "editor-out").string(), "--text",
                       "draft text to polish"},
                      editorEnv, {{}, (home / "editor.log").string()});
  if (!vq::test::eventually(
          [&] { return std::filesystem::exists(home / "editor-out" / "ready"); })) {
    std::fprintf(stderr, "bench_press_memory: the editor did not start\n");
    return 1;
  }

  // A local engine chosen with its model "installed" (an empty folder counts; loading it fails
  // after the overlay has opened), the voice-activity model beside it, a clip for a microphone.
  const auto appHome = home / "app-home";
  auto appEnv = desktop.environment(appHome);
  appEnv.push_back("QT_QPA_PLATFORM=xcb");
  const auto models = appHome / "data" / "Vocalquill" / "models" / "sherpa-onnx";
  std::filesystem::create_directories(models / "qwen3-asr-0.6b");
  std::filesystem::copy_file(VQ_SILERO_MODEL, models / "silero_vad.onnx");
  std::filesystem::create_directories(appHome / "config" / "Vocalquill");
  std::ofstream(appHome / "config" / "Vocalquill" / "settings.json")
      << R"({"sttProvider":"Qwen3ASR","selectedSherpaModelID":"qwen3-asr-0.6b"})";
  vq::test::writeToneWav(appHome / "clip.wav", 16000, 1, 30.0);
  appEnv.push_back("VOCALQUILL_AUDIO_CLIP=" + (appHome / "clip.wav").string());
  const auto appLog = home / "app.log";
  ChildProcess app({VQ_APP_BINARY}, appEnv, {{}, appLog.string()});
  if (!vq::test::eventually([&] {
        return vq::test::readText(appLog).find("PolishLogoPanel shown") != std::string::npos;
      })) {
    std::fprintf(stderr, "bench_press_memory: the program did not see the selection\n%s\n",
                 vq::test::readText(appLog).c_str());
    return 1;
  }

  // Held long enough to be push-to-talk, and apart enough that two never make a double press.
  const auto xdotoolEnv = desktop.environment(home / "xdotool");
  auto press = [&] {
    vq::test::runProgram({"xdotool", "keydown", "Super_R", "sleep", "0.4", "keyup", "Super_R"},
                         xdotoolEnv);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  };
  for (int i = 0; i < kWarmUpPresses; ++i) press();
  std::vector<double> readings;
  for (int i = 0; i < presses; ++i) {
    press();
    readings.push_back(residentMB(app.pid()));
    if ((i + 1) % 100 == 0) {
      std::printf("  after %4d presses: %.1f MB\n", i + 1, readings.back());
      std::fflush(stdout);
    }
  }
  const auto tenth = static_cast<std::ptrdiff_t>(std::max(1, presses / 10));
  const double before = *std::min_element(readings.begin(), readings.begin() + tenth);
  const double after = *std::min_element(readings.end() - tenth, readings.end());
  std::printf(
      "bench_press_memory: %d presses after %d to warm up, lowest RSS %.1f MB in the first "
      "tenth, %.1f MB in the last\n",
      presses, kWarmUpPresses, before, after);
  const std::string what = "resident memory growth over " + std::to_string(presses) + " presses";
  vq::bench::printTarget(what.c_str(), after - before, vq::bench::Bound::atMost, kTargetGrowthMB,
                         " MB", 1);
  return 0;
}
