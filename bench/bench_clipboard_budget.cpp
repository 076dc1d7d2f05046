// The paste path against the clipboard's hard owners, on a desktop of its own (Xvfb and a session
// bus), with the real clipboard and focused-window layers:
//
// - a commit against an owner that lists twenty types and never delivers them: how long the main
//   thread is held meanwhile (the commit runs on its own thread, as on the session queue; the main
//   queue only times the restore). Target: at most half a second.
// - a dictation into a Qt editor with a 6.2 MB picture on the clipboard (a Qt owner that hands it
//   over in 550 ms) and with a small text, rounds side by side: the time from the key's release
//   (the paste) to the text in the editor, the clipboard read from the press on while the user
//   speaks (one second here). Target: the picture's median at most 1.2 times the small text's.
//   Printed beside it: the same picture read only at the paste, the way not taken.
//
// Usage: bench_clipboard_budget

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/active_window.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Services/text_injection_service.hpp"
#include "bench/bench_target.hpp"
#include "tests/Vocalquill/App/clipboard_owner_bytes.hpp"
#include "tests/support/accessible_desktop.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using vq::test::ChildProcess;

constexpr int kSilentRounds = 3;
constexpr int kPasteRounds = 9;
constexpr auto kSpeaking = 1s;

class SilentLog final : public vqapp::LogSink {
 public:
  void write(const vqapp::LogRecord&) override {}
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// The longest the main queue took to run an empty task while `work` ran.
double mainThreadHeld(vqapp::Queue& main, const std::function<void()>& work) {
  std::atomic<bool> done{false};
  double longest = 0;
  std::thread probe([&] {
    while (!done) {
      const auto start = Steady::now();
      main.sync([] {});
      longest = std::max(longest, secondsSince(start));
      std::this_thread::sleep_for(5ms);
    }
  });
  work();
  done = true;
  probe.join();
  return longest;
}

}  // namespace

int main() {
  vqapp::setLogSink(std::make_shared<SilentLog>());
  vq::test::AccessibleDesktop desktop;
  if (!desktop.failure().empty()) {
    std::fprintf(stderr, "bench_clipboard_budget: %s\n", desktop.failure().c_str());
    return 1;
  }
  setenv("DISPLAY", desktop.display().c_str(), 1);
  vq::test::TempDir dir;
  auto start = [&](const std::string& name, std::vector<std::string> argv) {
    const auto out = dir / name;
    std::filesystem::create_directories(out);
    auto env = desktop.environment(dir / (name + "-home"));
    env.push_back("QT_QPA_PLATFORM=xcb");
    argv.insert(argv.end(), {"--out", out.string()});
    auto child = std::make_unique<ChildProcess>(
        argv, env, ChildProcess::Output{{}, (dir / (name + ".log")).string()});
    if (!vq::test::eventually([&] { return std::filesystem::exists(out / "ready"); })) {
      std::fprintf(stderr, "bench_clipboard_budget: %s did not start\n", name.c_str());
      std::exit(1);
    }
    return child;
  };

  auto clipboard = vqapp::makeX11Clipboard();
  auto main = std::make_shared<vqapp::SerialQueue>("bench.main");
  auto paster =
      vqapp::ClipboardPaster::create({main, clipboard, vqapp::makeX11ActiveWindow(), nullptr});
  vqapp::TextInjectionService service(paster);

  // ---- An owner that never delivers ----
  std::vector<double> held, commits;
  {
    auto target = start("target", {VQ_SELECTION_PEER, "target"});
    std::vector<std::string> silent = {VQ_SELECTION_PEER, "own"};
    for (int i = 0; i < 20; ++i) {
      silent.insert(silent.end(), {"--silent", "application/x-silent-" + std::to_string(i)});
    }
    for (int round = 0; round < kSilentRounds; ++round) {
      auto owner = start("silent-" + std::to_string(round), silent);
      held.push_back(mainThreadHeld(*main, [&] {
        const auto begin = Steady::now();
        service.commitText("dictated words");
        commits.push_back(secondsSince(begin));
      }));
      std::this_thread::sleep_for(vqapp::ClipboardPaster::kUnreadHold);  // the restore
    }
  }
  std::printf("commit against an owner that never delivers 20 types (read at the paste): %.3f s\n",
              median(commits));
  const bool mainOk = vq::bench::printTarget("main thread held, a commit against a silent owner",
                                             *std::max_element(held.begin(), held.end()),
                                             vq::bench::Bound::atMost, 0.5, " s", 3);

  // ---- Key release to text in a Qt editor ----
  auto editor = start("editor", {VQ_ACCESSIBLE_EDITOR, "--text", ""});
  const auto editorText = dir / "editor" / "text";
  std::string expected;
  // Side by side: the picture, the small text, and (the way not taken) the picture read only at
  // the paste.
  enum class Kind { picture, small, pictureAtPaste };
  std::vector<double> picture, small, pictureAtPaste;
  for (int round = 0; round < kPasteRounds; ++round) {
    for (const Kind kind : {Kind::picture, Kind::small, Kind::pictureAtPaste}) {
      const bool withPicture = kind != Kind::small;
      const std::string name = std::string(withPicture ? "picture-" : "text-") +
                               std::to_string(static_cast<int>(kind)) + "-" + std::to_string(round);
      std::vector<std::string> owner = {VQ_CLIPBOARD_OWNER, "--text-bytes", "40"};
      if (withPicture) {
        owner.insert(owner.end(), {"--image-bytes", "6200000", "--image-delay-ms", "550"});
      }
      auto copied = start(name, owner);
      if (kind != Kind::pictureAtPaste) paster->readAhead();  // the press
      std::this_thread::sleep_for(kSpeaking);
      const std::string text = "<" + name + ">";
      expected += text;
      const auto released = Steady::now();
      service.commitText(text);
      if (!vq::test::eventually([&] { return vq::test::readText(editorText) == expected; })) {
        std::fprintf(stderr, "bench_clipboard_budget: the editor did not get %s\n", text.c_str());
        return 1;
      }
      (kind == Kind::picture ? picture
       : kind == Kind::small ? small
                             : pictureAtPaste)
          .push_back(secondsSince(released));
      // The user's clipboard back before the next round's owner takes it.
      if (!vq::test::eventually([&] {
            return vqapp::plainTextOf(clipboard->snapshot(vqapp::Selection::clipboard, 10s)) ==
                   vq::test::clipboardOwnerText(40);
          })) {
        std::fprintf(stderr, "bench_clipboard_budget: the clipboard did not come back\n");
        return 1;
      }
    }
  }
  std::printf(
      "key release to text in the editor: %.3f s with a 6.2 MB picture, %.3f s with a "
      "small text on the clipboard; %.3f s with the picture read only at the paste\n",
      median(picture), median(small), median(pictureAtPaste));
  const bool pasteOk =
      vq::bench::printTarget("key release to text, 6.2 MB picture / small text",
                             median(picture) / median(small), vq::bench::Bound::atMost, 1.2, "x");
  return mainOk && pasteOk ? 0 : 1;
}
