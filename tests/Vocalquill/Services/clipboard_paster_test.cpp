#include "Vocalquill/Services/clipboard_paster.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_clipboard.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/scripted_active_window.hpp"

namespace vqapp {
namespace {

using namespace std::chrono_literals;
using testing::ManualQueue;
using testing::MemoryClipboard;

const MemoryClipboard::Data kUser = {{"text/plain", "user text"}, {"text/html", "<b>user</b>"}};
const MemoryClipboard::Data kUserPrimary = {{"text/plain", "selected by the user"}};
const FocusedWindow kEditor{0x1200005, "mousepad", "Mousepad"};
const FocusedWindow kXterm{0x1600022, "xterm", "XTerm"};
const FocusedWindow kVte{0x1800003, "lxterminal", "Lxterminal"};

class ClipboardPasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clipboard->putFromOtherApplication(Selection::clipboard, kUser);
    clipboard->putFromOtherApplication(Selection::primary, kUserPrimary);
    window->set(kEditor);
  }

  // Moves the virtual clock to `t` after the start, one millisecond at a time.
  void runUntil(Duration t) {
    while (elapsed < t) {
      main->advance(1ms);
      elapsed += 1ms;
    }
  }
  bool holdsUserContent() { return clipboard->data(Selection::clipboard) == kUser; }

  testing::ScopedMemoryLog log;
  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
  std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
  std::shared_ptr<testing::ScriptedActiveWindow> window =
      std::make_shared<testing::ScriptedActiveWindow>();
  std::shared_ptr<ClipboardPaster> paster = ClipboardPaster::create({main, clipboard, window, {}});
  Duration elapsed{0};
};

// The user's content goes back once the target has asked for the text, plus the grace; with no
// request, after the hold for a late target; never while the target may still be asking. The
// paste says it was read only when the target asked at its keystroke; a late read is still the
// dictation, and the log says which paste was never read.
TEST_F(ClipboardPasterTest, TheClipboardGoesBackAfterTheTargetsLastRequest) {
  struct Case {
    const char* name;
    std::vector<Duration> requestsAt;  // after the keystroke; 0: at the keystroke itself
    Duration restoredAt;
    const char* logLine;  // none: neither of the two lines below
  };
  std::vector<Duration> everyHundred;
  for (Duration t = 0ms; t < 8s; t += 100ms) everyHundred.push_back(t);
  const std::vector<Case> cases = {
      {"read at the keystroke", {0ms}, 150ms, nullptr},
      {"a slow target reads after three seconds",
       {3s},
       3150ms,
       "clipboard: paste 1 into Mousepad was read late"},
      {"types asked for one after another", {0ms, 100ms, 200ms}, 350ms, nullptr},
      {"no request at all",
       {},
       ClipboardPaster::kUnreadHold,
       "clipboard: paste 1 into Mousepad not pasted: it never asked for the text"},
      {"requests that never stop", everyHundred, ClipboardPaster::kLongestHold, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    paster = ClipboardPaster::create({main, clipboard, window, {}});
    SetUp();
    log->clear();
    const bool atKeystroke = !c.requestsAt.empty() && c.requestsAt.front() == 0ms;
    std::vector<std::optional<std::string>> read;
    clipboard->onPost = [&](const std::vector<Keystroke>&) {
      if (atKeystroke) read.push_back(clipboard->read(Selection::clipboard));
    };
    const auto result = paster->paste("dictated", paster->focusedTarget());
    EXPECT_EQ(result.pasted(), atKeystroke);
    elapsed = 0ms;
    for (Duration at : c.requestsAt) {
      if (at >= c.restoredAt) break;
      if (at == 0ms && atKeystroke) continue;
      runUntil(at);
      read.push_back(clipboard->read(Selection::clipboard));
    }
    for (const auto& text : read) EXPECT_EQ(text, "dictated");
    runUntil(c.restoredAt - 1ms);
    EXPECT_FALSE(holdsUserContent());
    runUntil(c.restoredAt);
    EXPECT_TRUE(holdsUserContent());
    runUntil(c.restoredAt + 10s);
    EXPECT_EQ(main->pendingCount(), 0u);
    for (const char* line : {"was read late", "not pasted"}) {
      const bool expected =
          c.logLine != nullptr && std::string(c.logLine).find(line) != std::string::npos;
      EXPECT_EQ(log->anyContains(line), expected) << line;
    }
    if (c.logLine != nullptr) {
      EXPECT_TRUE(log->anyContains(c.logLine)) << c.logLine;
    }
  }
}

// Text the target never asked for is not lost: the paste says so and names the application, the
// text is on the primary selection for a middle click, and the user's clipboard comes back.
TEST_F(ClipboardPasterTest, TextThatWasNotReadIsLeftOnThePrimarySelection) {
  struct Case {
    const char* name;
    FocusedWindow window;
    bool copiedMeanwhile;  // another application takes the clipboard before the target asks
    const char* why;
  };
  const std::vector<Case> cases = {
      {"an editor that ignores the key", kEditor, false, "it never asked for the text"},
      {"xterm, which pastes the primary selection", kXterm, false, "it never asked for the text"},
      {"a copy before the target asked", kEditor, true,
       "another application took the clipboard before it asked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    paster = ClipboardPaster::create({main, clipboard, window, {}});
    SetUp();
    log->clear();
    window->set(c.window);
    clipboard->onPost = [&](const std::vector<Keystroke>&) {
      if (c.copiedMeanwhile) clipboard->copyFromOtherApplication(Selection::clipboard, "newer");
    };
    const auto result = paster->paste("dictated", paster->focusedTarget());
    EXPECT_EQ(result.outcome, PasteResult::Outcome::unread);
    EXPECT_EQ(result.application, c.window.className);
    EXPECT_EQ(result.leftOn, Selection::primary);
    EXPECT_EQ(clipboard->read(Selection::primary, false), "dictated");
    main->advance(ClipboardPaster::kUnreadHold);
    EXPECT_EQ(clipboard->read(Selection::clipboard, false),
              c.copiedMeanwhile ? "newer" : "user text");
    EXPECT_EQ(clipboard->read(Selection::primary, false), "dictated");
    EXPECT_TRUE(log->anyContains("clipboard: paste 1: " + c.window.className +
                                 " has not asked for the text; left on the primary selection"));
    EXPECT_TRUE(log->anyContains("clipboard: paste 1 into " + c.window.className +
                                 " not pasted: " + c.why));
  }
}

// Another application copied between our keystroke and the target's request: the target read
// that copy. Once the target says it has handled its keystroke, the text goes up again with a
// new one; the copy is what goes back afterwards. A target that cannot say so gets no second
// keystroke (it might still act on the first and paste the text twice).
TEST_F(ClipboardPasterTest, AfterACopyInTheInstantOfThePasteTheTextIsPastedAgain) {
  for (const bool answersPings : {true, false}) {
    SCOPED_TRACE(answersPings);
    paster = ClipboardPaster::create({main, clipboard, window, {}});
    SetUp();
    log->clear();
    clipboard->clearPosted();
    clipboard->answersPings = answersPings;
    int keystrokes = 0;
    std::vector<std::optional<std::string>> read;
    clipboard->onPost = [&](const std::vector<Keystroke>&) {
      if (++keystrokes == 1) {
        clipboard->copyFromOtherApplication(Selection::clipboard, "copied in that instant");
      }
      read.push_back(clipboard->read(Selection::clipboard));
    };
    const auto result = paster->paste("dictated", paster->focusedTarget());
    EXPECT_EQ(result.pasted(), answersPings);
    EXPECT_EQ(clipboard->posted().size(), answersPings ? 2u : 1u);
    EXPECT_EQ(read.back(), answersPings ? "dictated" : "copied in that instant");
    main->advance(ClipboardPaster::kUnreadHold);
    EXPECT_EQ(clipboard->read(Selection::clipboard, false), "copied in that instant");
    EXPECT_EQ(log->anyContains("clipboard: paste 1 into Mousepad: another application took the "
                               "clipboard before it asked; pasting again"),
              answersPings);
    EXPECT_EQ(log->anyContains("not pasted"), !answersPings);
  }
}

// Content that another application put up after ours is newer than the user's old content:
// nothing is put back over it, on either selection. A target that read first got its text, so
// its paste is no loss.
TEST_F(ClipboardPasterTest, NothingIsPutBackOverContentPutUpMeanwhile) {
  struct Case {
    const char* name;
    Selection copiedTo;
  };
  const std::vector<Case> cases = {
      {"copied after the target read", Selection::clipboard},
      {"selected in another window during an xterm paste", Selection::primary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    log->clear();
    window->set(kXterm);
    clipboard->onPost = [&](const std::vector<Keystroke>&) { clipboard->read(Selection::primary); };
    EXPECT_TRUE(paster->paste("dictated", paster->focusedTarget()).pasted());
    elapsed = 0ms;
    runUntil(20ms);
    clipboard->copyFromOtherApplication(c.copiedTo, "newer copy");
    const auto newer = clipboard->data(c.copiedTo);
    runUntil(2s);
    EXPECT_EQ(clipboard->data(c.copiedTo), newer);
    const Selection other =
        c.copiedTo == Selection::clipboard ? Selection::primary : Selection::clipboard;
    EXPECT_EQ(clipboard->data(other), other == Selection::clipboard ? kUser : kUserPrimary);
    EXPECT_FALSE(log->anyContains("not pasted"));
  }
}

// A paste that follows another keeps the content from before the first, unless someone else
// replaced our text in between: then that content is the user's, and it is what goes back.
TEST_F(ClipboardPasterTest, APasteAfterAnotherPutsBackWhatWasThereBeforeIt) {
  paster->paste("first", paster->focusedTarget());
  clipboard->read(Selection::clipboard);
  main->advance(50ms);
  paster->paste("second", paster->focusedTarget());
  clipboard->read(Selection::clipboard);
  EXPECT_EQ(clipboard->snapshots(), 1);  // before the first paste only
  main->advance(1s);
  EXPECT_TRUE(holdsUserContent());

  paster->paste("third", paster->focusedTarget());
  clipboard->read(Selection::clipboard);
  clipboard->copyFromOtherApplication(Selection::clipboard, "copied between two pastes");
  const auto between = clipboard->data(Selection::clipboard);
  paster->paste("fourth", paster->focusedTarget());
  EXPECT_EQ(clipboard->read(Selection::clipboard), "fourth");
  main->advance(1s);
  EXPECT_EQ(clipboard->data(Selection::clipboard), between);
}

// Another application took the clipboard before the target asked: what was held goes back at
// once, but the target may still act on its keystroke and read whatever is up then. The next
// paste gives it its patience first, so it never reads the next text for the earlier keystroke
// (the next text pasted twice, the earlier one lost).
TEST_F(ClipboardPasterTest, APasteAfterOneTakenBeforeItsTargetAskedWaitsForThatTarget) {
  clipboard->answersPings = false;  // no second keystroke
  clipboard->onPost = [&](const std::vector<Keystroke>&) {
    clipboard->copyFromOtherApplication(Selection::clipboard, "copied meanwhile");
  };
  paster->paste("first", paster->focusedTarget());
  clipboard->onPost = nullptr;
  const auto first = clipboard->lastOffer() - 1;  // the last one left the text on the primary
  main->advance(10ms);
  EXPECT_TRUE(clipboard->awaited(Clipboard::Await::request).empty());
  paster->paste("second", paster->focusedTarget());
  EXPECT_EQ(clipboard->awaited(Clipboard::Await::request), std::vector<Clipboard::OfferId>{first});
  // Reported once, when it was put back.
  const auto lines = log->lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("another application took the clipboard") !=
                                   std::string::npos;
                          }),
            1);
}

// A copy made while the user's clipboard was being read is newer than what was read: it is
// read in its turn, and it is what goes back.
TEST_F(ClipboardPasterTest, ACopyMadeWhileTheClipboardIsReadIsWhatGoesBack) {
  int copies = 0;
  clipboard->onSnapshot = [&](Selection) {
    if (copies++ == 0)
      clipboard->copyFromOtherApplication(Selection::clipboard, "copied meanwhile");
  };
  paster->paste("dictated", paster->focusedTarget());
  EXPECT_EQ(clipboard->read(Selection::clipboard), "dictated");
  main->advance(1s);
  EXPECT_EQ(clipboard->data(Selection::clipboard),
            (MemoryClipboard::Data{{"text/plain", "copied meanwhile"}}));
  EXPECT_EQ(clipboard->posted().size(), 1u);
}

// A clipboard that changes again at every reading gets our text after the last attempt. What was
// read is older than what our text replaced, so it does not go back: the text stays.
TEST_F(ClipboardPasterTest, AClipboardChangingAtEveryReadingIsNotPutBackToAnOlderContent) {
  int copies = 0;
  clipboard->onSnapshot = [&](Selection) {
    clipboard->copyFromOtherApplication(Selection::clipboard, "copy " + std::to_string(++copies));
  };
  paster->paste("dictated", paster->focusedTarget());
  clipboard->onSnapshot = nullptr;
  EXPECT_EQ(copies, 3);  // one for each attempt
  EXPECT_EQ(clipboard->read(Selection::clipboard), "dictated");
  main->advance(2s);
  EXPECT_EQ(clipboard->data(Selection::clipboard),
            (MemoryClipboard::Data{{"text/plain", "dictated"}}));
  EXPECT_TRUE(log->anyContains("the clipboard kept changing as it was read"));
}

// What could be read goes back; a clipboard of which nothing could be read is not emptied, the
// pasted text stays instead. The paste says what could not be kept, and of what kind, and the
// log says why.
TEST_F(ClipboardPasterTest, ASnapshotCutShortPutsBackWhatWasReadAndSaysWhatWasNot) {
  using Shortfall = ClipboardSnapshot::Shortfall;
  const MemoryClipboard::Data picture = {{"text/plain", "caption"}, {"image/png", "PNG..."}};
  struct Case {
    MemoryClipboard::Data user;
    std::size_t typesReadInTime;
    Shortfall why;
    MemoryClipboard::Data after;
    ContentKind kind;
    std::vector<std::string> logLines;
  };
  const std::vector<Case> cases = {
      {picture,
       1,
       Shortfall::tooLarge,
       {{"text/plain", "caption"}},
       ContentKind::picture,
       {"clipboard: the clipboard could not be read whole (it is too large to keep); 1 types kept",
        "clipboard: the user's picture on the clipboard could not be kept: it is too large to "
        "keep"}},
      {kUser,
       0,
       Shortfall::notServed,
       {{"text/plain", "dictated"}},
       ContentKind::text,
       {"clipboard: the user's text on the clipboard could not be kept: the application that "
        "holds it did not hand it over in time",
        "clipboard: nothing of the clipboard could be read; the pasted text stays on it"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typesReadInTime);
    SetUp();
    clipboard->putFromOtherApplication(Selection::clipboard, c.user);
    clipboard->typesReadInTime = c.typesReadInTime;
    clipboard->shortfall = c.why;
    clipboard->onPost = [&](const std::vector<Keystroke>&) {
      clipboard->read(Selection::clipboard);
    };
    const auto result = paster->paste("dictated", paster->focusedTarget());
    EXPECT_TRUE(result.pasted());
    EXPECT_EQ(result.clipboardNotKept, (PasteResult::Unkept{c.kind, c.why}));
    main->advance(1s);
    EXPECT_EQ(clipboard->data(Selection::clipboard), c.after);
    for (const auto& line : c.logLines) EXPECT_TRUE(log->anyContains(line)) << line;
  }
}

// Read when the dictation starts, the user's clipboard is what goes back even when its owner
// could no longer hand it over at the paste; a change after that reading is read again.
TEST_F(ClipboardPasterTest, TheClipboardReadWhenTheDictationStartsIsWhatGoesBack) {
  clipboard->onPost = [&](const std::vector<Keystroke>&) { clipboard->read(Selection::clipboard); };
  paster->readAhead();
  paster->paste("dictated", paster->focusedTarget());  // waits for the reading ahead
  clipboard->typesReadInTime = 0;                      // from now on, nothing could be read
  EXPECT_EQ(clipboard->snapshots(), 1);
  main->advance(1s);
  EXPECT_TRUE(holdsUserContent());

  clipboard->typesReadInTime.reset();
  paster->readAhead();
  paster->paste("first", paster->focusedTarget());
  main->advance(1s);
  clipboard->copyFromOtherApplication(Selection::clipboard, "copied while speaking");
  const auto copied = clipboard->data(Selection::clipboard);
  paster->readAhead();
  paster->paste("second", paster->focusedTarget());
  main->advance(1s);
  EXPECT_EQ(clipboard->data(Selection::clipboard), copied);
}

// What the paste put back is the process's own: the next dictation keeps it as it is held, and
// never reads it back; what another application copies after that is read again.
TEST_F(ClipboardPasterTest, ContentPutBackIsKeptAtTheNextDictationWithoutReadingIt) {
  clipboard->onPost = [&](const std::vector<Keystroke>&) { clipboard->read(Selection::clipboard); };
  paster->readAhead();
  paster->paste("first", paster->focusedTarget());
  main->advance(1s);
  ASSERT_TRUE(holdsUserContent());
  const int reads = clipboard->snapshots();

  paster->readAhead();
  paster->paste("second", paster->focusedTarget());
  main->advance(1s);
  EXPECT_TRUE(holdsUserContent());
  EXPECT_EQ(clipboard->snapshots(), reads);

  clipboard->copyFromOtherApplication(Selection::clipboard, "copied afterwards");
  const auto copied = clipboard->data(Selection::clipboard);
  paster->readAhead();
  paster->paste("third", paster->focusedTarget());
  main->advance(1s);
  EXPECT_EQ(clipboard->data(Selection::clipboard), copied);
  EXPECT_EQ(clipboard->snapshots(), reads + 1);
}

TEST_F(ClipboardPasterTest, CopyEmptiesTheClipboardFirstAndNeverTypesIntoATerminal) {
  struct Case {
    const char* name;
    FocusedWindow window;
    std::optional<std::string> selection;  // what the application copies, if anything
    std::optional<std::string> copied;
    std::vector<Keystroke> posted;
  };
  const std::vector<Case> cases = {
      {"an editor with a selection",
       kEditor,
       "selected words",
       "selected words",
       {{kKeyCodeC, kCommandFlag}}},
      {"an editor that copies nothing: the old clipboard is not the copy",
       kEditor,
       std::nullopt,
       std::nullopt,
       {{kKeyCodeC, kCommandFlag}}},
      {"xterm", kXterm, "selected words", std::nullopt, {}},
      {"a VTE terminal", kVte, "selected words", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    clipboard->clearPosted();
    window->set(c.window);
    clipboard->onPost = [&](const std::vector<Keystroke>&) {
      EXPECT_FALSE(clipboard->read(Selection::clipboard, false)) << "emptied before the copy";
      if (c.selection) clipboard->copyFromOtherApplication(Selection::clipboard, *c.selection);
    };
    EXPECT_EQ(paster->copy(paster->focusedTarget()), c.copied);
    EXPECT_EQ(clipboard->posted(), c.posted);
    paster->restoreNow();
    EXPECT_TRUE(holdsUserContent());
  }
}

TEST_F(ClipboardPasterTest, AfterACopyTheUsersNewerCopyStays) {
  clipboard->onPost = [&](const std::vector<Keystroke>&) {
    clipboard->copyFromOtherApplication(Selection::clipboard, "selected words");
  };
  ASSERT_EQ(paster->copy(paster->focusedTarget()), "selected words");
  clipboard->copyFromOtherApplication(Selection::clipboard, "the user's newer copy");
  const auto newer = clipboard->data(Selection::clipboard);
  paster->restoreNow();
  EXPECT_EQ(clipboard->data(Selection::clipboard), newer);
}

TEST_F(ClipboardPasterTest, WithoutADisplayNothingIsPastedOrPutBack) {
  clipboard->available = false;
  EXPECT_FALSE(paster->paste("dictated", paster->focusedTarget()).pasted());
  EXPECT_TRUE(clipboard->posted().empty());
  main->advance(10s);
  EXPECT_TRUE(holdsUserContent());
  EXPECT_TRUE(log->anyContains("clipboard: no display to paste on"));
}

// What the user is told could not be kept, by the types left out: a picture whatever came with
// it, copied files, text.
TEST(ContentKind, APictureIsAPictureWhateverComesWithIt) {
  const std::vector<std::pair<std::vector<std::string>, ContentKind>> cases = {
      {{"text/plain", "image/png"}, ContentKind::picture},
      {{"text/uri-list", "text/plain"}, ContentKind::files},
      {{"UTF8_STRING", "STRING"}, ContentKind::text},
      {{"application/x-qt-windows-mime"}, ContentKind::other},
      {{}, ContentKind::other},
  };
  for (const auto& [types, kind] : cases) {
    EXPECT_EQ(contentKindOf(types), kind) << (types.empty() ? "none" : types.front());
  }
}

}  // namespace
}  // namespace vqapp
