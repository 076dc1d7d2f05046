#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/App/stt_provider.hpp"
#include "Vocalquill/App/updater_service.hpp"

using vqapp::AppNotification;
using vqapp::AppState;
using vqapp::AppStateProperty;
using vqapp::DictationOutcome;
using vqapp::NotificationLevel;
using vqapp::Selection;
using vqapp::SessionState;
using vqapp::UnpastedText;
using P = AppStateProperty;

namespace {

struct Recorder {
  explicit Recorder(AppState& state)
      : subscription(state.observe([this](P p) { seen.push_back(p); })) {}
  std::vector<P> seen;
  vqapp::Subscription subscription;
};

}  // namespace

TEST(AppState, EqualWritesNotifyNobodyExceptTheNotice) {
  struct Case {
    const char* name;
    std::function<void(AppState&)> write;
    std::vector<P> expected;
  };
  const AppNotification notice{"Microphone access denied", NotificationLevel::warning};
  const std::vector<Case> cases = {
      {"idle again", [](AppState& s) { s.setSessionState(SessionState::idle); }, {}},
      {"streaming",
       [](AppState& s) { s.setSessionState(SessionState::streaming); },
       {P::sessionState}},
      {"no dictation again", [](AppState& s) { s.setLastDictation(std::nullopt); }, {}},
      {"empty vs absent", [](AppState& s) { s.setLastDictation(""); }, {P::lastDictation}},
      {"same key flag", [](AppState& s) { s.setHasApiKey(false); }, {}},
      {"key flag", [](AppState& s) { s.setHasApiKey(true); }, {P::hasApiKey}},
      {"same live text", [](AppState& s) { s.setLiveTranscript(""); }, {}},
      {"same warning twice",
       [](AppState& s) {
         s.setPolishWarning("w");
         s.setPolishWarning("w");
       },
       {P::polishWarning}},
      {"same notice twice",
       [&](AppState& s) {
         s.setNotification(notice);
         s.setNotification(notice);
       },
       {P::notification, P::notification}},
      {"clearing an absent notice",
       [](AppState& s) { s.setNotification(std::nullopt); },
       {P::notification}},
  };
  for (const auto& c : cases) {
    AppState state;
    Recorder recorder(state);
    c.write(state);
    EXPECT_EQ(recorder.seen, c.expected) << c.name;
  }
}

TEST(AppState, StateChangeRuleKeepsLastDictationAndStartTime) {
  AppState state;
  auto t0 = std::chrono::system_clock::time_point{} + std::chrono::hours(100);
  state.setLastDictation("earlier");

  // A dictation whose live text stayed empty leaves the last dictation alone.
  state.applySessionStateChange(SessionState::streaming, t0);
  EXPECT_EQ(state.streamingStartTime(), t0);
  state.applySessionStateChange(SessionState::tailPolish, t0 + std::chrono::seconds(5));
  EXPECT_EQ(state.streamingStartTime(), t0);
  state.applySessionStateChange(SessionState::idle, t0 + std::chrono::seconds(6));
  EXPECT_EQ(state.lastDictation(), "earlier");
  EXPECT_FALSE(state.streamingStartTime().has_value());

  state.applySessionStateChange(SessionState::streaming, t0);
  state.setLiveTranscript("你好");
  Recorder recorder(state);
  state.applySessionStateChange(SessionState::idle, t0);
  EXPECT_EQ(state.lastDictation(), "你好");
  // Nothing was pasted: the outcome is settled before the state that ends the dictation.
  EXPECT_EQ(recorder.seen, (std::vector<P>{P::lastDictation, P::dictationOutcome, P::sessionState,
                                           P::streamingStartTime}));
  // The live text stays until the next dictation starts streaming.
  EXPECT_EQ(state.liveTranscript(), "你好");
  state.applySessionStateChange(SessionState::streaming, t0);
  EXPECT_EQ(state.liveTranscript(), "");
}

TEST(AppState, DictationOutcomeSaysPastedOnlyForADictationThatPasted) {
  using O = DictationOutcome;
  const auto t = std::chrono::system_clock::time_point{};
  const UnpastedText first{"Emacs", Selection::primary, true, ""};
  const UnpastedText second{"Deaf-window", std::nullopt, true, "Ctrl+V"};
  struct Case {
    const char* name;
    std::function<void(AppState&)> during;
    O outcome;
    bool failed;
    std::optional<UnpastedText> unpasted;
  };
  const Case cases[] = {
      {"nothing happened", [](AppState&) {}, O::nothingPasted, false, {}},
      {"pasted", [](AppState& s) { s.notePasted(); }, O::pasted, false, {}},
      {"engine failed", [](AppState& s) { s.noteEngineFailed(); }, O::nothingPasted, true, {}},
      // A failure after some text was pasted leaves that text counted.
      {"pasted, then failed",
       [](AppState& s) {
         s.notePasted();
         s.noteEngineFailed();
       },
       O::pasted,
       true,
       {}},
      // Text that did not reach the application is never made up for by text that did.
      {"not taken, then pasted",
       [&](AppState& s) {
         s.noteUnpasted(first);
         s.notePasted();
       },
       O::unpasted, false, first},
      {"pasted, then not taken",
       [&](AppState& s) {
         s.notePasted();
         s.noteUnpasted(first);
       },
       O::unpasted, false, first},
      // Of several, the last says where text waits now.
      {"not taken twice",
       [&](AppState& s) {
         s.noteUnpasted(first);
         s.noteUnpasted(second);
       },
       O::unpasted, false, second},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state;
    // The previous dictation's outcome never carries over into the next.
    state.applySessionStateChange(SessionState::streaming, t);
    state.noteUnpasted(second);
    state.noteEngineFailed();
    state.applySessionStateChange(SessionState::idle, t);
    state.applySessionStateChange(SessionState::streaming, t);
    EXPECT_EQ(state.dictationOutcome(), O::pending);
    EXPECT_FALSE(state.unpastedText().has_value());
    EXPECT_FALSE(state.dictationEngineFailed());
    EXPECT_FALSE(state.dictationWentWrong());
    c.during(state);
    state.applySessionStateChange(SessionState::idle, t);
    EXPECT_EQ(state.dictationOutcome(), c.outcome);
    EXPECT_EQ(state.dictationEngineFailed(), c.failed);
    EXPECT_EQ(state.unpastedText(), c.unpasted);
    EXPECT_EQ(state.dictationWentWrong(), c.failed || c.unpasted.has_value());
  }
  // An engine failure after the dictation ended does not count against it.
  AppState state;
  state.applySessionStateChange(SessionState::streaming, t);
  state.applySessionStateChange(SessionState::idle, t);
  state.noteEngineFailed();
  EXPECT_FALSE(state.dictationEngineFailed());
}

TEST(SttProvider, ParsesRawValuesExactly) {
  EXPECT_EQ(vqapp::sttProviderFromRaw("LocalWhisper"), vqapp::SttProvider::localWhisper);
  for (auto bad : {"localwhisper", " LocalWhisper", "LocalWhisper ", ""}) {
    EXPECT_FALSE(vqapp::sttProviderFromRaw(bad).has_value()) << bad;
  }
  for (auto p : vqapp::kAllSttProviders) EXPECT_EQ(vqapp::sttProviderFromRaw(rawValue(p)), p);
}

TEST(UpdaterService, HoldsAStartedController) {
  vqapp::UpdaterService service;
  EXPECT_TRUE(service.controller().isStarted());
  service.checkForUpdates();
}

// A timed clear removes the notice it was meant for, never one written after it, even with the
// same text.
TEST(AppState, ATimedClearRemovesOnlyTheNoticeItWasMeantFor) {
  AppState state;
  const AppNotification notice{"Engine failed", NotificationLevel::warning};
  state.setNotification(notice);
  const auto first = state.notificationSerial();
  state.setNotification(notice);
  state.clearNotification(first);
  EXPECT_EQ(state.notification(), notice);
  state.clearNotification(state.notificationSerial());
  EXPECT_FALSE(state.notification());
}

// What a paste left for the user to do by hand is there whenever they look, until the next
// dictation: notices raised meanwhile show over it for their own time, then it shows again.
TEST(AppState, ALastingNoticeStaysUnderNewerOnesUntilTheNextDictationStarts) {
  AppState state;
  const auto now = std::chrono::system_clock::now();
  const AppNotification unpasted{"Not pasted: middle-click where it should go",
                                 NotificationLevel::warning};
  const AppNotification coreNotice{"Polish failed", NotificationLevel::warning};
  state.setLastingNotification(unpasted);
  EXPECT_EQ(state.notification(), unpasted);

  // A timed notice over it, cleared by its timer; one cleared as the settings window does.
  state.setNotification(coreNotice);
  EXPECT_EQ(state.notification(), coreNotice);
  state.clearNotification(state.notificationSerial());
  EXPECT_EQ(state.notification(), unpasted);
  state.setNotification(coreNotice);
  state.setNotification(std::nullopt);
  EXPECT_EQ(state.notification(), unpasted);

  // A dictation that ends leaves it; only the start of the next one ends it.
  state.applySessionStateChange(SessionState::idle, now);
  EXPECT_EQ(state.notification(), unpasted);
  state.applySessionStateChange(SessionState::streaming, now);
  EXPECT_FALSE(state.notification());

  // Ended while another notice shows: that notice keeps its time, and nothing comes back after.
  state.setLastingNotification(unpasted);
  state.setNotification(coreNotice);
  state.endLastingNotification();
  EXPECT_EQ(state.notification(), coreNotice);
  state.clearNotification(state.notificationSerial());
  EXPECT_FALSE(state.notification());
}
