/*
 * Drives the dictation overlay without a display or real time, covering where it opens, when it
 * goes away and what it says. The fixture hands the panel fake windows and screens, settings held
 * in memory and a queue whose clock moves just when a test calls advance(). Tests act through
 * show(), showRefused(), dismiss() and session changes on the shared AppState, then read the fake
 * window and the panel's content. A fade has two stages: the queue starts it, and finishFade()
 * stands for its end, so a test can act in between.
 */
#include "Vocalquill/Views/dictation_overlay_panel.hpp"

#include <gtest/gtest.h>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"
#include "tests/Vocalquill/Views/fake_panel_windows.hpp"

namespace vqapp {
namespace {

using namespace std::chrono_literals;
using testing::FakeOverlayWindow;

const std::string kPositionKey(settings::dictationOverlayPosition.key);

// A test can make several panels on the same settings, queue, screens and app state, which is how
// it plays a later launch.
class OverlayTest : public ::testing::Test {
 protected:
  // The panel owns the window that the factory returns, and the fixture keeps a plain pointer to
  // the newest one. That pointer is good as long as its panel lives, so after a panel is gone it
  // must not be used until another has been shown.
  std::unique_ptr<DictationOverlayPanel> makePanel() {
    return std::make_unique<DictationOverlayPanel>(appState, defaults, main, screens,
                                                   [this](DictationOverlayContent&) {
                                                     ++windowsMade;
                                                     auto w = std::make_unique<FakeOverlayWindow>();
                                                     window = w.get();
                                                     return w;
                                                   });
  }

  std::shared_ptr<AppState> appState = std::make_shared<AppState>();
  std::shared_ptr<testing::MemoryDefaults> defaults = std::make_shared<testing::MemoryDefaults>();
  std::shared_ptr<testing::ManualQueue> main = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<testing::FakeScreens> screens = std::make_shared<testing::FakeScreens>();
  FakeOverlayWindow* window = nullptr;
  int windowsMade = 0;
};

TEST_F(OverlayTest, FirstShowSitsAtTheTopCentreAndTheDraggedPositionIsReused) {
  auto panel = makePanel();
  panel->show({});
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->alpha, 1);
  EXPECT_EQ(window->position, (ScreenPoint{870, 33}));

  // A drag is saved at once, without waiting for dismiss().
  window->dragTo({300, 700});
  EXPECT_EQ(defaults->value(kPositionKey), (nlohmann::json{{"x", 300.0}, {"y", 700.0}}));

  // The next launch opens it where it was left.
  auto next = makePanel();
  next->show({});
  EXPECT_EQ(window->position, (ScreenPoint{300, 700}));
}

// A saved position is used when it is an object with numeric x and y that lies on a current
// screen. The rows break these conditions one after another, and each ends at the default place
// instead of failing.
TEST_F(OverlayTest, UnusableSavedPositionsFallBackToTheTopCentre) {
  const std::vector<nlohmann::json> saved = {
      {{"x", 5000.0}, {"y", 200.0}},  // on a screen that is gone
      {{"x", "300"}, {"y", 200.0}},   // not a number
      {{"x", 300.0}},                 // incomplete
      nlohmann::json::array({300, 200}),
  };
  for (const auto& value : saved) {
    defaults->set(kPositionKey, value);
    // The panel ends with the iteration, and the next show() points window at a new one.
    auto panel = makePanel();
    panel->show({});
    EXPECT_EQ(window->position, (ScreenPoint{870, 33})) << value.dump();
  }
  // A position on the second screen is kept.
  screens->frames.push_back({1920, 0, 1280, 1024});
  defaults->set(kPositionKey, nlohmann::json{{"x", 2000}, {"y", 100}});
  auto panel = makePanel();
  panel->show({});
  EXPECT_EQ(window->position, (ScreenPoint{2000, 100}));
  // Without any screen the panel still opens somewhere.
  screens->frames.clear();
  screens->main.reset();
  auto lost = makePanel();
  lost->show({});
  EXPECT_EQ(window->position, (ScreenPoint{100, 500}));
}

TEST_F(OverlayTest, ShowCancelsAPendingDismissAndOnlyTheLaterOfTwoDismissesRuns) {
  auto panel = makePanel();
  panel->show({});
  // The show comes 1 s into the 1.5 s delay. The 5 s after it go well past the old deadline, so a
  // dismiss that was still pending would show up as a fade.
  panel->dismiss(1500ms);
  main->advance(1s);
  panel->show({});
  main->advance(5s);
  EXPECT_EQ(window->fades, 0);
  EXPECT_TRUE(window->visible);

  // The second call replaces the first. At 1.5 s the first deadline has passed without a fade, and
  // at 2 s the second one brings exactly one.
  panel->dismiss(1s);
  panel->dismiss(2s);
  main->advance(1500ms);
  EXPECT_EQ(window->fades, 0);
  main->advance(500ms);
  EXPECT_EQ(window->fades, 1);
  window->finishFade();
  EXPECT_FALSE(window->visible);
  EXPECT_EQ(windowsMade, 1);

  // The next show reuses the window and restores only alpha and order.
  window->position = {10, 40};
  panel->show({});
  EXPECT_EQ(windowsMade, 1);
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->alpha, 1);
  EXPECT_EQ(window->position, (ScreenPoint{10, 40}));
}

// The end of the fade is reported after the second show. If it hid the window regardless, a
// dictation started at that moment would have no overlay.
TEST_F(OverlayTest, AShowDuringTheFadeKeepsThePanelVisible) {
  auto panel = makePanel();
  panel->show({});
  panel->dismiss();
  panel->show({});
  window->finishFade();
  EXPECT_TRUE(window->visible);
}

// A later show replaces the handler of the earlier one, so a cancel can't reach a dictation that
// is already over.
TEST_F(OverlayTest, CancelHandlerOfTheLatestShowIsForwarded) {
  auto panel = makePanel();
  int first = 0, second = 0;
  panel->show([&] { ++first; });
  panel->show([&] { ++second; });
  panel->content()->onCancel();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST_F(OverlayTest, ContentFollowsTheSessionAndCountsStreamingSeconds) {
  auto panel = makePanel();
  panel->show({});
  auto& content = *panel->content();
  // Shown for a dictation that is only starting: nothing to report yet.
  EXPECT_EQ(content.indicator(), DictationOverlayContent::Indicator::none);
  EXPECT_EQ(content.statusText(), "");

  appState->setSessionState(SessionState::streaming);
  EXPECT_EQ(content.indicator(), DictationOverlayContent::Indicator::recordingDot);
  EXPECT_EQ(content.statusText(), "錄音中");
  // 75 s are one minute and 15 s. The count is driven by the queue, which is why moving its clock
  // is enough.
  main->advance(75s);
  EXPECT_EQ(content.elapsedText(), "01:15");
  EXPECT_TRUE(content.showsElapsed());

  // Leaving streaming stops the count: 10 s more on the clock still read 01:15.
  appState->setSessionState(SessionState::tailPolish);
  main->advance(10s);
  EXPECT_EQ(content.statusText(), "處理中...");
  EXPECT_EQ(content.indicator(), DictationOverlayContent::Indicator::progress);
  EXPECT_EQ(content.elapsedText(), "01:15");

  // The paste is noted before the session returns to idle, because the change to idle is what
  // picks the closing message.
  appState->notePasted();
  appState->setSessionState(SessionState::idle);
  EXPECT_FALSE(content.showsElapsed());
  EXPECT_EQ(content.indicator(), DictationOverlayContent::Indicator::checkmark);
  EXPECT_EQ(content.statusText(), "已貼上");
  main->advance(10s);
  // At idle the time is hidden but its value is kept; the next streaming phase starts it again
  // from zero.
  EXPECT_EQ(content.elapsedSeconds(), 75);

  appState->setSessionState(SessionState::streaming);
  EXPECT_EQ(content.elapsedText(), "00:00");
  main->advance(2s);
  EXPECT_EQ(content.elapsedText(), "00:02");
  // Minutes are not turned into hours, so 3600 s read as 60:00.
  EXPECT_EQ(formatElapsed(3600), "60:00");
}

TEST_F(OverlayTest, BackAtIdleOnlyADictationThatPastedShowsPasted) {
  using I = DictationOverlayContent::Indicator;
  struct Case {
    DictationOutcome outcome;
    I indicator;
    std::string status;
  };
  // The order matters. The pasted case runs first on the same panel, so the second also shows that
  // a paste does not carry over into the next dictation.
  const Case cases[] = {
      {DictationOutcome::pasted, I::checkmark, "已貼上"},
      {DictationOutcome::nothingPasted, I::notPasted, "未貼上"},
  };
  auto panel = makePanel();
  panel->show({});
  auto& content = *panel->content();
  int redraws = 0;
  content.onChange = [&] { ++redraws; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    appState->applySessionStateChange(SessionState::streaming, {});
    if (c.outcome == DictationOutcome::pasted) appState->notePasted();
    // Drops the redraws caused by streaming, so the check below covers the change to idle alone.
    redraws = 0;
    appState->applySessionStateChange(SessionState::idle, {});
    EXPECT_GT(redraws, 0);
    EXPECT_EQ(content.indicator(), c.indicator);
    EXPECT_EQ(content.statusText(), c.status);
    EXPECT_FALSE(content.showsElapsed());
  }
}

// A press that cannot record: the capsule says so and why, with neither the recording dot
// nor the time, whatever the session does meanwhile, and goes away by itself; the next show is
// an ordinary one again.
TEST_F(OverlayTest, ARefusedPressShowsWhyForAboutTwoSeconds) {
  using I = DictationOverlayContent::Indicator;
  using Reason = DictationBlocker::Reason;
  const std::pair<Reason, std::string> cases[] = {
      {Reason::noSpeechModel, "未錄音：無語音模型"},
      {Reason::speechModelFailed, "未錄音：模型載入失敗"},
      {Reason::noSpeechEngine, "未錄音：無語音引擎"},
      {Reason::noMicrophone, "未錄音：無麥克風"},
      {Reason::noKeyListener, "未錄音：無法監聽按鍵"},
  };
  auto panel = makePanel();
  for (const auto& [reason, text] : cases) {
    SCOPED_TRACE(text);
    // No dismiss() follows; the refusal sets its own deadline.
    panel->showRefused(reason);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->visible);
    auto& content = *panel->content();
    EXPECT_EQ(content.indicator(), I::refused);
    EXPECT_EQ(content.statusText(), text);
    EXPECT_FALSE(content.showsElapsed());
    // A dictation cancelled under it does not turn it into "recording" or "not pasted".
    appState->applySessionStateChange(SessionState::streaming, {});
    EXPECT_EQ(content.indicator(), I::refused);
    EXPECT_FALSE(content.showsElapsed());
    appState->applySessionStateChange(SessionState::idle, {});
    EXPECT_EQ(content.indicator(), I::refused);
    // The session changes above took no time on the queue, so these two steps add up to 2000 ms
    // since the refusal. The fade must start at the end of the second step and not before.
    main->advance(1900ms);
    EXPECT_EQ(window->fades, 0);
    main->advance(100ms);
    EXPECT_EQ(window->fades, 1);
    window->finishFade();
    EXPECT_FALSE(window->visible);
    // The next reason reuses this window, so its fade count starts again from zero.
    window->fades = 0;
  }
  // An ordinary show ends the refused state, and from then on the content follows the session
  // again.
  panel->show({});
  appState->applySessionStateChange(SessionState::streaming, {});
  EXPECT_EQ(panel->content()->indicator(), I::recordingDot);
  EXPECT_TRUE(panel->content()->showsElapsed());
}

TEST_F(OverlayTest, DismissSavesThePosition) {
  auto panel = makePanel();
  // A dismiss before the first show must not write a position, or the next launch would open at a
  // place nobody chose.
  panel->dismiss();
  EXPECT_FALSE(defaults->value(kPositionKey)) << "nothing to save without a panel";
  panel->show({});
  // Moves the window without a drag event, so the saved value can come from dismiss() alone.
  window->position = {42, 84};
  panel->dismiss();
  EXPECT_EQ(defaults->value(kPositionKey), (nlohmann::json{{"x", 42.0}, {"y", 84.0}}));
}

}  // namespace
}  // namespace vqapp
