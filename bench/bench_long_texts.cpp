// Long texts from outside through the shell's binding and the real core, each timed as the
// median of a few rounds against a bound of its own:
//  - one partial of 5 MB without a single mark (cut into 300-character sentences);
//  - a dictation of 16,000 characters without marks, as a stream of partials growing by 10
//    characters (1,600 partials, the engine's cumulative text each time);
//  - a dictation's stop whose polish answer carries an 8 MB error message (notice and log
//    line cut to a few hundred characters);
//  - masking keys in a 256 kB error text that holds a key every 64 characters, and one that
//    names a one-character "key".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Vocalquill/Binding/Objects.hpp"
#include "bench/bench_target.hpp"
#include "core/vocalquill-session/redact.hpp"

namespace {

using namespace vqapp;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

struct Engine : FfiSttCallback {
  std::string finalText;
  void start_streaming(RecordingMode) override {}
  FinalTranscript stop_streaming() override { return {finalText, std::nullopt}; }
};
struct Injector : FfiTextInjectorCallback {
  std::size_t committed = 0;
  SegmentHandle begin_segment() override { return {1}; }
  InjectionResult update_segment(SegmentHandle, const std::string&) override { return {}; }
  InjectionResult replace_segment(SegmentHandle, const std::string&) override { return {}; }
  InjectionResult commit_all_via_clipboard(const std::string& t) override {
    committed += t.size();
    return {};
  }
};
struct Transport : FfiLlmTransport {
  SendResult answer{HttpResponse{200, {}}};
  SendResult send(const HttpRequest&) override { return answer; }
};
struct Ui : FfiUiCallback {
  std::size_t longestNotice = 0;
  std::size_t live = 0;
  void on_state_change(SessionState) override {}
  void show_notification(const std::string& m, NotificationLevel) override {
    longestNotice = std::max(longestNotice, m.size());
  }
  void on_live_transcript(const std::string& t) override { live = t.size(); }
};

template <class F>
double medianSeconds(F&& run) {
  std::vector<double> spans;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    run();
    spans.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(spans.begin(), spans.end());
  return spans[kRounds / 2];
}

// One dictation: hold, the partials, release with the last of them as the final text.
double dictation(const std::vector<std::string>& partials, const std::optional<std::string>& key,
                 std::shared_ptr<Transport> transport, std::shared_ptr<Ui> ui) {
  return medianSeconds([&] {
    auto engine = std::make_shared<Engine>();
    engine->finalText = partials.back();
    FfiSession session(engine, std::make_shared<Injector>(), transport, ui, key, key.has_value(),
                       {}, "openai", "m");
    session.onTriggerEvent(TriggerEvent::holdStart);
    for (const std::string& p : partials) session.onPartialTranscript(p);
    session.onTriggerEvent(TriggerEvent::holdRelease);
  });
}

}  // namespace

int main() {
  std::freopen("/dev/null", "w", stderr);  // the session's log lines are not what is measured
  using vq::bench::Bound;
  using vq::bench::printTarget;

  auto ui = std::make_shared<Ui>();
  const double oneLong =
      dictation({times("我們", 850'000)}, std::nullopt, std::make_shared<Transport>(), ui);
  std::printf("bench_long_texts: a 5 MB partial shown whole (%zu bytes live)\n", ui->live);
  printTarget("one 5 MB partial without marks", oneLong, Bound::atMost, 0.5, " s", 3);

  std::vector<std::string> stream;
  for (std::string text; text.size() < 16'000 * 3;) {
    text += times("我", 10);
    stream.push_back(text);
  }
  const double streamed = dictation(stream, std::nullopt, std::make_shared<Transport>(), ui);
  printTarget("16,000 characters in 1,600 growing partials", streamed, Bound::atMost, 0.5, " s", 3);

  auto transport = std::make_shared<Transport>();
  const std::string body = R"({"error":{"message":")" + times("x", 8 << 20) + R"("}})";
  transport->answer = SendResult{HttpResponse{200, {body.begin(), body.end()}}};
  auto errorUi = std::make_shared<Ui>();
  const double errorStop =
      dictation({"你好"}, std::string("sk-proj-bench-key-0123456789"), transport, errorUi);
  std::printf("bench_long_texts: the 8 MB error became a notice of %zu bytes\n",
              errorUi->longestNotice);
  printTarget("stop with an 8 MB provider error", errorStop, Bound::atMost, 0.5, " s", 3);

  const std::vector<std::string> keys = {"k", "sk-proj-0123456789abcdef"};
  const std::string message = times("text sk-proj-0123456789abcdef and more text, k k k k ", 5000);
  std::size_t masked = 0;
  const double masking = medianSeconds(
      [&] { masked = vq::session::redact_secrets(message.substr(0, 256 << 10), keys).size(); });
  std::printf("bench_long_texts: 256 kB masked to %zu bytes\n", masked);
  printTarget("masking keys in a 256 kB text", masking * 1e3, Bound::atMost, 20, " ms", 2);
  return 0;
}
