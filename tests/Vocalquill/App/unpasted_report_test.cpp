// Text that does not reach the focused application is never counted as pasted, and the user is
// told where they look: the overlay says how to paste it by hand, one notice per dictation names
// the application, and it stays over the session's "Dictation complete".

#include <gtest/gtest.h>

#include <deque>

#include "Vocalquill/App/paste_reporting_injector.hpp"
#include "Vocalquill/App/ui_callback_bridge.hpp"
#include "Vocalquill/App/unpasted_notifier.hpp"
#include "Vocalquill/Services/text_injection_service.hpp"
#include "tests/Vocalquill/App/coordinator_fixture.hpp"

namespace vqapp::testing {
namespace {

using namespace std::chrono_literals;
using Outcome = PasteResult::Outcome;

constexpr const char* kCompleteNotice = "Dictation complete (polish disabled).";

// Segments the session commits while the user speaks, then its stop, as the core makes them:
// every commit on the session queue, the state and the end notice through the bridge. The
// pastes answer from `results`, in order, as the paster would.
struct ScriptedDictation {
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
  std::shared_ptr<AppState> appState = std::make_shared<AppState>();
  std::shared_ptr<UiCallbackBridge> bridge = std::make_shared<UiCallbackBridge>(appState, main);
  std::deque<PasteResult> results;
  std::vector<std::string> notices;
  UnpastedDictationNotifier notifier{
      *appState, [this](const std::string& notice) {
        notices.push_back(notice);
        appState->setNotification(AppNotification{notice, NotificationLevel::warning});
      }};
  DictationOverlayContent overlay{appState, main};

  void run(int segments) {
    auto injector = std::make_shared<PasteReportingInjector>(
        std::make_shared<TextInjectionService>(nullptr),
        [this](const std::string&) {
          PasteResult result = results.front();
          results.pop_front();
          return result;
        },
        appState, main);
    bridge->on_state_change(SessionState::streaming);
    main->runPending();
    for (int i = 0; i < segments; ++i) {
      EXPECT_EQ(injector->commit_all_via_clipboard("第" + std::to_string(i) + "句。"),
                InjectionResult{InjectionResult::ok{}});
    }
    bridge->on_state_change(SessionState::idle);
    bridge->show_notification(kCompleteNotice, NotificationLevel::info);
    main->runPending();
  }
};

// What the overlay and the menu-bar window say after a dictation, by what became of each of its
// pastes.
TEST(UnpastedReport, EachDictationSaysOnceWhetherItsTextWasPastedAndHowToPasteItByHand) {
  using Shortfall = ClipboardSnapshot::Shortfall;
  const auto result = [](Outcome outcome, const char* application, std::optional<Selection> leftOn,
                         std::optional<PasteResult::Unkept> unkept = std::nullopt) {
    return PasteResult{outcome, application, leftOn, unkept};
  };
  const PasteResult read = result(Outcome::read, "Deaf-window", std::nullopt);
  const PasteResult onPrimary = result(Outcome::unread, "Deaf-window", Selection::primary);
  const PasteResult onClipboard = result(Outcome::unread, "Deaf-window", Selection::clipboard);
  const PasteResult onClipboardOfEmacs = result(Outcome::unread, "Emacs", Selection::clipboard);
  const PasteResult kept = result(Outcome::unread, "Deaf-window", std::nullopt);
  const PasteResult notPutUp = result(Outcome::notPutUp, "Deaf-window", std::nullopt);
  // The user's clipboard held a picture too large to keep, or an owner that never handed its
  // text over: every paste of the dictation says so while that content is held.
  const PasteResult readLosingPicture =
      result(Outcome::read, "Deaf-window", std::nullopt,
             PasteResult::Unkept{ContentKind::picture, Shortfall::tooLarge});
  const PasteResult onPrimaryLosingText =
      result(Outcome::unread, "Deaf-window", Selection::primary,
             PasteResult::Unkept{ContentKind::text, Shortfall::notServed});
  struct Case {
    const char* name;
    std::vector<PasteResult> pastes;
    const char* overlay;
    const char* notice;  // the one notice shown at the end
    bool pasted = false;
  };
  const Case cases[] = {
      {"every paste read", {read, read}, "已貼上", kCompleteNotice, true},
      {"every paste read, the user's picture not kept",
       {readLosingPicture, readLosingPicture},
       "剪貼簿圖片未保留",
       "The picture on your clipboard could not be kept: it is larger than Vocalquill can hold "
       "while it pastes. Copy it again if you still need it.",
       true},
      {"not read, and the user's text never handed over",
       {onPrimaryLosingText},
       "未貼上：按中鍵貼上",
       "Not pasted: Deaf-window did not take the dictation. Middle-click where it should go to "
       "paste it. The text on your clipboard could not be kept: the application that copied it "
       "did not hand it over in time. Copy it again if you still need it."},
      {"the middle one of three not read, left on the primary selection",
       {read, onPrimary, read},
       "未貼上：按中鍵貼上",
       "Not pasted: Deaf-window did not take the dictation. Middle-click where it should go to "
       "paste it."},
      {"none read, left on the clipboard",
       {onClipboard, onClipboard},
       "未貼上：已在剪貼簿",
       "Not pasted: Deaf-window did not take the dictation. It is on the clipboard: paste it with "
       "Ctrl+V."},
      {"left on the clipboard of an application whose paste key reads another selection",
       {onClipboardOfEmacs},
       "未貼上：已在剪貼簿",
       "Not pasted: Emacs did not take the dictation. It is on the clipboard: paste it with "
       "Emacs's Paste command."},
      {"not read and left nowhere",
       {kept},
       "未貼上：請從選單複製",
       "Not pasted: Deaf-window did not take the dictation, and it could not be kept for pasting. "
       "Copy it from the last dictation in this window."},
      {"nothing put up",
       {notPutUp},
       "未貼上：請從選單複製",
       "Not pasted: the dictation could not be put on the clipboard. Copy it from the last "
       "dictation in this window."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDictation dictation;
    dictation.results.assign(c.pastes.begin(), c.pastes.end());
    dictation.run(static_cast<int>(c.pastes.size()));
    EXPECT_EQ(dictation.appState->dictationOutcome(),
              c.pasted ? DictationOutcome::pasted : DictationOutcome::unpasted);
    EXPECT_EQ(dictation.overlay.statusText(), c.overlay);
    EXPECT_EQ(dictation.overlay.indicator() == DictationOverlayContent::Indicator::checkmark,
              c.pasted);
    // One notice for the dictation however many of its pastes were not read; the session's own
    // end notice does not replace it.
    EXPECT_EQ(dictation.notices.size(), std::string(c.notice) == kCompleteNotice ? 0u : 1u);
    ASSERT_TRUE(dictation.appState->notification());
    EXPECT_EQ(dictation.appState->notification()->message, c.notice);
  }
}

// The coordinator with a clipboard that cannot be reached: two segments pasted while speaking and
// nothing of either put up. Not counted as pasted; the overlay says so for long enough to be
// read; one notice, which stays for a user who opens the menu-bar window later, until the next
// dictation starts.
class UnpastedDictationTest : public ::testing::Test, public CoordinatorFixture {};

TEST_F(UnpastedDictationTest, ADictationThatCouldNotBePutUpIsToldOnceAndTheOverlayStaysToBeRead) {
  make()->start();
  drain();
  clipboard->available = false;
  pressRightCommand();
  advance(300ms);
  ASSERT_EQ(appState->sessionState(), SessionState::streaming);
  sessionQueue->async([this] {
    session().args.injector->commit_all_via_clipboard("第一句。");
    session().args.injector->commit_all_via_clipboard("第二句。");
  });
  drain();
  releaseRightCommand();
  sessionQueue->async(
      [this] { session().args.ui->show_notification(kCompleteNotice, NotificationLevel::info); });
  drain();

  ASSERT_EQ(appState->sessionState(), SessionState::idle);
  EXPECT_EQ(appState->dictationOutcome(), DictationOutcome::unpasted);
  EXPECT_EQ(manager->overlayPanel().content()->statusText(), "未貼上：請從選單複製");
  const std::string notice =
      "Not pasted: the dictation could not be put on the clipboard. Copy it from the last "
      "dictation in this window.";
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, notice);
  EXPECT_EQ(appState->notification()->level, NotificationLevel::warning);

  // Past the usual 1.5 seconds, the overlay still says how to get the text.
  advance(3900ms);
  EXPECT_EQ(overlayWindow->fades, 0);
  advance(200ms);
  EXPECT_EQ(overlayWindow->fades, 1);

  // The notice outlasts the overlay by far; a notice of the session's shows over it for its own
  // time, and then the notice of the text not pasted is there again.
  advance(10min);
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, notice);
  sessionQueue->async([this] {
    session().args.ui->show_notification("Polish failed, raw text kept",
                                         NotificationLevel::warning);
  });
  drain();
  EXPECT_EQ(appState->notification()->message, "Polish failed, raw text kept");
  advance(1min);
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, notice);

  // The next dictation tells its own outcome: the notice goes as it starts.
  clipboard->available = true;
  pressRightCommand();
  advance(300ms);
  ASSERT_EQ(appState->sessionState(), SessionState::streaming);
  EXPECT_FALSE(appState->notification());
  releaseRightCommand();
  drain();
}

// A Gemini-shaped answer for every request; `during` is what the user does while it is awaited.
class PolishingHttp final : public Http {
 public:
  std::function<void()> during;
  HttpOutcome perform(const HttpExchange&) override {
    if (during) during();
    HttpOutcome outcome;
    outcome.status = 200;
    outcome.body = "潤飾後的文字";
    return outcome;
  }
};

// Select-and-polish whose polished text cannot be put up: the badge says so at the pointer, the
// notice says so in the menu-bar window, and nothing claims it was done.
TEST_F(UnpastedDictationTest, APolishedTextThatCouldNotBePutUpIsToldOnTheBadgeAndInTheNotice) {
  keys["gemini"] = "key";
  env.http = std::make_shared<PolishingHttp>();
  make()->start();
  drain();
  accessibility->selection = "selected words";
  advance(200ms);
  ASSERT_TRUE(manager->polishLogoPanel().isShown());
  // The copy works; the display is gone by the paste.
  clipboard->onPost = [this](const std::vector<Keystroke>&) {
    clipboard->copyFromOtherApplication(Selection::clipboard, "selected words");
    clipboard->available = false;
  };
  manager->handlePolishBadgeTapped();
  drain();

  ASSERT_NE(badgeWindow, nullptr);
  EXPECT_TRUE(badgeWindow->visible);
  EXPECT_TRUE(badgeWindow->error);
  EXPECT_EQ(badgeWindow->text, "⚠ 未貼上：無法保留");
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message,
            "Not pasted: the polished text could not be put on the clipboard.");
  EXPECT_FALSE(logSink->anyContains("selectAndPolish: done"));

  // Still said a long while later; the next run, which pastes, tells its own outcome.
  advance(10min);
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message,
            "Not pasted: the polished text could not be put on the clipboard.");
  clipboard->available = true;
  clipboard->onPost = [this](const std::vector<Keystroke>&) {
    clipboard->onPost = [this](const std::vector<Keystroke>&) {
      clipboard->read(Selection::clipboard);
    };
    clipboard->copyFromOtherApplication(Selection::clipboard, "selected words");
  };
  manager->handlePolishBadgeTapped();
  drain();
  EXPECT_TRUE(logSink->anyContains("selectAndPolish: done"));
  EXPECT_FALSE(appState->notification());
}

// While the answer is awaited the user clicks into the text, and the selection is gone: nothing
// is pasted. The badge says why at the pointer; the notice, which stays, says why and how to paste
// the polished text by hand; the text waits on the primary selection and the clipboard is back.
TEST_F(UnpastedDictationTest,
       APolishWhoseSelectionWentMeanwhileSaysWhyAndLeavesTheTextForAMiddleClick) {
  keys["gemini"] = "key";
  auto http = std::make_shared<PolishingHttp>();
  env.http = http;
  make()->start();
  drain();
  clipboard->copyFromOtherApplication(Selection::clipboard, "the user's own copy");
  activeWindow->set(FocusedWindow{0x2200007, "kwrite", "Kwrite"});
  accessibility->selection = "selected words";
  advance(200ms);
  ASSERT_TRUE(manager->polishLogoPanel().isShown());
  clipboard->onPost = [this](const std::vector<Keystroke>&) {
    clipboard->copyFromOtherApplication(Selection::clipboard, "selected words");
  };
  http->during = [this] { accessibility->selection.reset(); };
  manager->handlePolishBadgeTapped();
  drain();

  EXPECT_EQ(clipboard->posted().size(), 1u) << "only the copy key";
  ASSERT_NE(badgeWindow, nullptr);
  EXPECT_TRUE(badgeWindow->error);
  EXPECT_EQ(badgeWindow->text, "⚠ 未貼上：選取已變更");
  const std::string notice =
      "Not pasted: the selection in Kwrite changed while it was being polished. Middle-click "
      "where the polished text should go to paste it.";
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, notice);
  EXPECT_EQ(clipboard->data(Selection::primary),
            (MemoryClipboard::Data{{"text/plain", "潤飾後的文字"}}));
  EXPECT_EQ(clipboard->data(Selection::clipboard),
            (MemoryClipboard::Data{{"text/plain", "the user's own copy"}}));
  advance(10min);
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, notice);
}

// Select-and-polish pastes, but the user's clipboard held a picture too large to keep: the
// polished text is in place, and the badge and the notice say what of the clipboard is gone.
TEST_F(UnpastedDictationTest, APictureThatCouldNotBeKeptIsToldAfterAPolishThatPasted) {
  keys["gemini"] = "key";
  env.http = std::make_shared<PolishingHttp>();
  make()->start();
  drain();
  clipboard->putFromOtherApplication(Selection::clipboard,
                                     {{"text/plain", "caption"}, {"image/png", "PNG..."}});
  clipboard->typesReadInTime = 1;
  clipboard->shortfall = ClipboardSnapshot::Shortfall::tooLarge;
  accessibility->selection = "selected words";
  advance(200ms);
  ASSERT_TRUE(manager->polishLogoPanel().isShown());
  // The copy key copies the selection; the paste key has the editor read the polished text.
  clipboard->onPost = [this](const std::vector<Keystroke>&) {
    clipboard->onPost = [this](const std::vector<Keystroke>&) {
      clipboard->read(Selection::clipboard);
    };
    clipboard->copyFromOtherApplication(Selection::clipboard, "selected words");
  };
  manager->handlePolishBadgeTapped();
  drain();

  EXPECT_TRUE(logSink->anyContains("selectAndPolish: done"));
  ASSERT_NE(badgeWindow, nullptr);
  EXPECT_EQ(badgeWindow->text, "⚠ 剪貼簿圖片未保留");
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message,
            "The picture on your clipboard could not be kept: it is larger than Vocalquill can "
            "hold while it pastes. Copy it again if you still need it.");
}

// A paste that waits (its target never asks for the text, or the user's clipboard is slow to
// be read) runs beside the session: the next press reaches the session, which starts the
// recorder, while that paste has not even begun.
class PressDuringPasteTest : public ::testing::Test, public CoordinatorFixture {
 protected:
  // Runs every queue but the paste queue until nothing is due: the paste keeps waiting.
  void runAllButPastes() {
    for (int round = 0; round < 100; ++round) {
      if (mainQueue->runPending() + sessionQueue->runPending() + polishQueue->runPending() == 0) {
        return;
      }
    }
  }
  // The same, `by` later.
  void advanceAllButPastes(Duration by) {
    const auto step = std::chrono::milliseconds(50);
    for (Duration done{}; done < by; done += step) {
      mainQueue->advance(step);
      sessionQueue->advance(step);
      polishQueue->advance(step);
      runAllButPastes();
    }
  }
  int triggersSeen() {
    int seen = 0;
    for (const auto& call : session().calls) seen += call.rfind("trigger:", 0) == 0 ? 1 : 0;
    return seen;
  }
  const MemoryClipboard::Data usersCopy{{"text/plain", "the user's own copy"}};
};

TEST_F(PressDuringPasteTest, APressRecordsAtOnceAndTheEarlierDictationStillTellsItsOutcome) {
  make()->start();
  drain();
  clipboard->copyFromOtherApplication(Selection::clipboard, "the user's own copy");
  pressRightCommand();
  advance(300ms);
  ASSERT_EQ(appState->sessionState(), SessionState::streaming);
  session().textAtStop = "第一句。";
  releaseRightCommand();
  runAllButPastes();
  ASSERT_GT(pasteQueue->pendingCount(), 0u);

  pressRightCommand();
  advanceAllButPastes(300ms);
  EXPECT_EQ(triggersSeen(), 3);
  EXPECT_EQ(session().state(), SessionState::streaming);
  EXPECT_TRUE(clipboard->posted().empty()) << "the earlier paste has not begun";
  EXPECT_GT(pasteQueue->pendingCount(), 0u);

  // The paste runs; its target never asks for the text.
  drain();
  EXPECT_EQ(clipboard->posted().size(), 1u);
  // The earlier dictation says it was not pasted, in the notice that lasts; the new one records
  // with its own outcome still open.
  ASSERT_TRUE(appState->notification());
  const std::string notice = appState->notification()->message;
  EXPECT_EQ(notice.rfind("Not pasted:", 0), 0u) << notice;
  EXPECT_EQ(appState->sessionState(), SessionState::streaming);
  EXPECT_EQ(appState->dictationOutcome(), DictationOutcome::pending);
  EXPECT_EQ(overlayShows(), "recording");

  // The user's clipboard comes back once the unread text's hold is over.
  advance(ClipboardPaster::kUnreadHold + 1s);
  EXPECT_EQ(clipboard->data(Selection::clipboard), usersCopy);

  // The notice outlasts the dictation that was recording when it came.
  session().textAtStop.clear();
  releaseRightCommand();
  advance(2s);
  ASSERT_TRUE(appState->notification());
  EXPECT_EQ(appState->notification()->message, notice);
  EXPECT_EQ(overlayShows(), "hidden");
}

// A press while the earlier dictation's text is still up (its target never read it): that text
// is not taken for the user's content, and the user's own copy is what comes back after both
// pastes, which come one after the other.
TEST_F(PressDuringPasteTest, APressWhileTheEarlierTextIsUpKeepsTheUsersClipboard) {
  make()->start();
  drain();
  clipboard->copyFromOtherApplication(Selection::clipboard, "the user's own copy");
  pressRightCommand();
  advance(300ms);
  session().textAtStop = "第一句。";
  releaseRightCommand();
  drain();
  ASSERT_EQ(clipboard->posted().size(), 1u);
  ASSERT_EQ(clipboard->data(Selection::clipboard), (MemoryClipboard::Data{{"text/plain", "第一句。"}}));

  pressRightCommand();
  advance(300ms);
  session().textAtStop = "第二句。";
  releaseRightCommand();
  drain();
  EXPECT_EQ(clipboard->posted().size(), 2u);
  advance(ClipboardPaster::kUnreadHold + 1s);
  EXPECT_EQ(clipboard->data(Selection::clipboard), usersCopy);
}

}  // namespace
}  // namespace vqapp::testing
