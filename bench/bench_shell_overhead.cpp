// What the shell adds to a dictation's stop: from the release of the right Command key to the
// synthetic paste, through the hotkey, the coordinator's queues, the fall-back engine on a
// scripted recogniser, the core behind the interface and the paste service, compared with the
// same stop driven directly on a core session whose callbacks answer at once. Both are measured
// in this run. Target: at most 5 ms of shell overhead per stop (fixed waits excluded: the hold
// threshold and the clipboard restore lie outside the measured span).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/Binding/Objects.hpp"
#include "Vocalquill/Platform/Common/clip_audio_system.hpp"
#include "Vocalquill/Platform/Testing/memory_clipboard.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/scripted_accessibility.hpp"
#include "Vocalquill/Platform/Testing/scripted_active_window.hpp"
#include "Vocalquill/Platform/Testing/scripted_event_tap.hpp"
#include "Vocalquill/Platform/Testing/scripted_permissions.hpp"
#include "Vocalquill/Platform/Testing/scripted_speech.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "bench/bench_target.hpp"

namespace {

using namespace vqapp;
using Clock = std::chrono::steady_clock;

// An odd count gives the median a true middle: of 15 sorted spans it is the eighth, v[7].
constexpr int kRounds = 15;
constexpr const char* kText = "今天天氣很好。我們去散步吧";

// Signalled once per round.
struct Marker {
  // Guards hit and at, which the waiting benchmark thread shares with whichever thread calls
  // set().
  std::mutex mutex;
  std::condition_variable cv;
  bool hit = false;
  Clock::time_point at;
  void set() {
    std::lock_guard lock(mutex);
    hit = true;
    // The time is taken here, by the thread that reaches the end of the span, so the wake-up of
    // the waiting thread is not counted.
    at = Clock::now();
    cv.notify_all();
  }
  Clock::time_point wait() {
    std::unique_lock lock(mutex);
    // Testing the flag covers a set() that came before the wait, which the notification alone
    // would lose.
    cv.wait(lock, [&] { return hit; });
    // Clears the flag for the next round, still under the lock. Two calls of set() before one
    // wait() would count as a single hit, with the later time.
    hit = false;
    return at;
  }
};

class NoWindow final : public OverlayWindow {
 public:
  void setAlpha(double) override {}
  void orderFrontRegardless() override {}
  // Completes at once on the calling thread, so no fade time enters a round and whatever hangs on
  // the completion still runs.
  void fadeOut(Duration, std::function<void()> completion) override { completion(); }
  void orderOut() override {}
  void setOrigin(ScreenPoint) override {}
  ScreenPoint origin() override { return {}; }
};
class NoBadge final : public BadgeWindow {
 public:
  void setText(const std::string&) override {}
  void setErrorLook(bool) override {}
  void setOrigin(ScreenPoint) override {}
  void orderFrontRegardless() override {}
  void orderOut() override {}
};
class OneScreen final : public Screens {
 public:
  std::vector<ScreenRect> visibleFrames() override { return {{0, 0, 1920, 1080}}; }
  std::optional<ScreenRect> mainVisibleFrame() override { return ScreenRect{0, 0, 1920, 1080}; }
  ScreenPoint mouseLocation() override { return {}; }
};

// Takes a copy, so sorting leaves the caller's order alone. The vector must not be empty; for an
// even count this gives the upper of the two middle values, v[2] of four.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The stop through the whole shell.
std::vector<double> measureShell() {
  auto mainQueue = std::make_shared<SerialQueue>("bench.main");
  auto tap = std::make_shared<testing::ScriptedEventTap>();
  auto speech = std::make_shared<testing::ScriptedSpeechFramework>();
  speech->steps = {{1, RecognitionResult{kText, false}, std::nullopt}};
  AudioBuffer clip;
  clip.format = AudioFormat{16000, 1};
  // 32000 frames, two seconds of one channel at 16 kHz. The samples are all zero: the text comes
  // from the scripted speech framework, not from the sound.
  clip.frameLength = clip.frameCapacity = 16000 * 2;
  clip.channels = {std::vector<float>(clip.frameLength, 0.0f)};
  auto audio = std::make_shared<ClipAudioSystem>(clip, ClipAudioSystem::Delivery::manual);
  auto clipboard = std::make_shared<testing::MemoryClipboard>();
  Marker pasted;
  // The shell's span ends when the keystrokes are posted. The callback holds a reference to the
  // local marker, so no paste may arrive after this function has returned.
  clipboard->onPost = [&](const std::vector<Keystroke>&) { pasted.set(); };

  SessionManagerEnvironment env;
  env.mainQueue = mainQueue;
  env.defaults = std::make_shared<testing::MemoryDefaults>();
  env.defaults->set("sttProvider", "SFSpeechRecognizer");
  // No provider gets an API key.
  env.loadApiKey = [](const std::string&) { return std::optional<std::string>(); };
  env.permissions = std::make_shared<testing::ScriptedPermissions>();
  env.accessibility = std::make_shared<testing::ScriptedAccessibility>();
  env.eventTap = tap;
  env.clipboard = clipboard;
  env.activeWindow = std::make_shared<testing::ScriptedActiveWindow>();
  env.speech = speech;
  env.audio = audio;
  env.screens = std::make_shared<OneScreen>();
  env.overlayWindow = [](DictationOverlayContent&) { return std::make_unique<NoWindow>(); };
  env.badgeWindow = [] { return std::make_unique<NoBadge>(); };
  env.core = makeBindingSessionCore();
  env.dictionaryPath = [] { return std::filesystem::path("/nonexistent/dict.json"); };

  auto appState = std::make_shared<AppState>();
  std::shared_ptr<SessionManager> manager;
  // Creation and start both run on the main queue. Each sync returns after its block has run, so
  // manager is set before start() is called on it, and capturing locals by reference is sound.
  mainQueue->sync([&] { manager = SessionManager::create(appState, env); });
  mainQueue->sync([&] { manager->start(); });

  std::vector<double> spans;
  for (int round = 0; round < kRounds; ++round) {
    // A press is the key code with the command flag set; the release further down is the same key
    // code with no flags.
    mainQueue->async([&] { tap->send(kRightCommandKeyCode, kCommandFlagMask); });
    // Past the hold threshold, with the engine capturing.
    while (!audio->anyEngineRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Audio and recognition result are pushed by hand, and only once an engine runs, so there is a
    // capture to receive them. Both happen before the clock starts.
    audio->pump(2);
    speech->deliver();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the partial reaches the core
    // Read before the release is queued, so the hop onto the main queue counts as shell time.
    const auto released = Clock::now();
    mainQueue->async([&] { tap->send(kRightCommandKeyCode, 0); });
    const auto at = pasted.wait();
    spans.push_back(std::chrono::duration<double, std::milli>(at - released).count());
    // Let the clipboard restore and the state settle before the next round.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Empty blocks run with sync let the work already waiting on the session queue, then on the
  // polish queue, finish before the manager is let go.
  manager->sessionQueue().sync([] {});
  manager->polishQueue().sync([] {});
  // Dropped on the main queue, where it was created and started, and while the marker and the
  // other locals its callbacks use still exist.
  mainQueue->sync([&] { manager.reset(); });
  return spans;
}

// The same stop on a bare core session.
class InstantEngine final : public FfiSttCallback {
 public:
  void start_streaming(RecordingMode) override {}
  // Answers without waiting, so the core's span contains no recogniser time.
  FinalTranscript stop_streaming() override { return FinalTranscript{kText, std::string("zh-TW")}; }
};
class MarkingInjector final : public FfiTextInjectorCallback {
 public:
  explicit MarkingInjector(Marker& marker) : marker_(marker) {}
  SegmentHandle begin_segment() override { return {}; }
  InjectionResult update_segment(SegmentHandle, const std::string&) override { return {}; }
  InjectionResult replace_segment(SegmentHandle, const std::string&) override { return {}; }
  InjectionResult commit_all_via_clipboard(const std::string&) override {
    // The end of the core's span, the counterpart of the clipboard's onPost in the shell run.
    marker_.set();
    return {};
  }

 private:
  Marker& marker_;
};
class NoTransport final : public FfiLlmTransport {
 public:
  SendResult send(const HttpRequest&) override {
    // Each request fails immediately, so no network time can enter the measurement.
    return SendResult{TransportError{TransportError::RequestFailed{"none"}}};
  }
};
class NoUi final : public FfiUiCallback {
 public:
  void on_state_change(SessionState) override {}
  void show_notification(const std::string&, NotificationLevel) override {}
  void on_live_transcript(const std::string&) override {}
};

std::vector<double> measureCore() {
  // Declared before the session and therefore destroyed after it, since the injector keeps a
  // reference to this marker.
  Marker committed;
  FfiSession session(std::make_shared<InstantEngine>(),
                     std::make_shared<MarkingInjector>(committed), std::make_shared<NoTransport>(),
                     std::make_shared<NoUi>(), std::nullopt, false, {}, "gemini",
                     "gemini-2.5-flash-lite");
  std::vector<double> spans;
  for (int round = 0; round < kRounds; ++round) {
    session.onTriggerEvent(TriggerEvent::holdStart);
    // Sent before the clock is read, as the partial is in the shell run, so both spans begin at
    // the release.
    session.onPartialTranscript(kText);
    const auto released = Clock::now();
    session.onTriggerEvent(TriggerEvent::holdRelease);
    // Works whether the commit runs inside onTriggerEvent or on another thread, because the marker
    // stays set until it is waited for.
    const auto at = committed.wait();
    spans.push_back(std::chrono::duration<double, std::milli>(at - released).count());
  }
  return spans;
}

}  // namespace

int main() {
  // Installed before either measurement, so both run with the same in-memory log sink.
  setLogSink(std::make_shared<testing::MemoryLogSink>());
  const double core = median(measureCore());
  const double shell = median(measureShell());
  // A difference of two medians, not a median of differences, as the rounds of the two runs are
  // not paired. With 2.5 ms for the shell and 0.5 ms for the core it is 2.0 ms, and the ratio
  // below prints 5.00.
  const double overhead = shell - core;
  std::printf("stop to paste, median of %d: shell %.3f ms, core alone %.3f ms\n", kRounds, shell,
              core);
  std::printf("shell overhead ratio %.2f\n", core > 0 ? shell / core : 0.0);
  // The result is not used: a missed target shows in the printed line, while the exit status stays
  // 0.
  vq::bench::printTarget("shell overhead per stop", overhead, vq::bench::Bound::atMost, 5.0, " ms",
                         3);
  return 0;
}
