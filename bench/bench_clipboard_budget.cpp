// A dictation's commit against a clipboard owner that lists twenty types and never delivers them,
// on a private Xvfb display with the real clipboard and focused-window layers: the commit reads
// the user's clipboard within one time budget, so it costs about that budget, not five seconds a
// type. Prints the median of several commits against that owner and against one that answers,
// and the target line for the silent owner: at most half a second.
//
// Usage: bench_clipboard_budget

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/active_window.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Services/text_injection_service.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb_server.hpp"

namespace {

using namespace std::chrono_literals;
using vq::test::ChildProcess;

constexpr int kRounds = 7;
constexpr double kTargetSeconds = 0.5;

class SilentLog final : public vqapp::LogSink {
 public:
  void write(const vqapp::LogRecord&) override {}
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  vqapp::setLogSink(std::make_shared<SilentLog>());
  vq::test::XvfbServer xvfb;
  if (xvfb.display().empty()) {
    std::fprintf(stderr, "bench_clipboard_budget: Xvfb could not start\n");
    return 1;
  }
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  vq::test::TempDir dir;
  const char* path = std::getenv("PATH");
  const std::vector<std::string> env = {
      "DISPLAY=" + xvfb.display(), std::string("PATH=") + (path != nullptr ? path : "/usr/bin")};
  auto peer = [&](const std::string& name, std::vector<std::string> args) {
    const auto out = dir / name;
    std::filesystem::create_directories(out);
    args.insert(args.begin() + 1, {"--out", out.string()});
    args.insert(args.begin(), VQ_SELECTION_PEER);
    auto child = std::make_unique<ChildProcess>(args, env);
    vq::test::eventually([&] { return std::filesystem::exists(out / "ready"); });
    return child;
  };
  auto target = peer("target", {"target"});

  auto clipboard = vqapp::makeX11Clipboard();
  auto main = std::make_shared<vqapp::testing::ManualQueue>();
  vqapp::TextInjectionService service(
      vqapp::ClipboardPaster::create({main, clipboard, vqapp::makeX11ActiveWindow(), nullptr}));

  auto measure = [&](const std::string& name, const std::vector<std::string>& ownerArgs) {
    std::vector<double> seconds;
    for (int round = 0; round < kRounds; ++round) {
      auto owner = peer(name + "-" + std::to_string(round), ownerArgs);
      const auto start = std::chrono::steady_clock::now();
      service.commit_all_via_clipboard("dictated words");
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      main->advance(10s);  // the restore, before the next round's owner takes the clipboard
    }
    return median(seconds);
  };

  const double answering = measure("answering", {"own", "--type", "UTF8_STRING=user text"});
  std::vector<std::string> silentArgs = {"own"};
  for (int i = 0; i < 20; ++i) {
    silentArgs.insert(silentArgs.end(), {"--silent", "application/x-silent-" + std::to_string(i)});
  }
  const double silent = measure("silent", silentArgs);

  std::printf("commit against an owner that answers: %.3f s\n", answering);
  std::printf(
      "target: commit against an owner that never delivers 20 types = %.3f s (<= %.2f s) %s\n",
      silent, kTargetSeconds, silent <= kTargetSeconds ? "OK" : "MISSED");
  return silent <= kTargetSeconds ? 0 : 1;
}
