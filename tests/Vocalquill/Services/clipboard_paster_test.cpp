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

// The user's content goes back once the target has read the text, plus the grace; with no
// request, after the patience; never while the target may still be asking.
TEST_F(ClipboardPasterTest, TheClipboardGoesBackAfterTheTargetsLastRequest) {
  struct Case {
    const char* name;
    std::vector<Duration> requestsAt;
    Duration restoredAt;
  };
  std::vector<Duration> everyHundred;
  for (Duration t = 0ms; t < 8s; t += 100ms) everyHundred.push_back(t);
  const std::vector<Case> cases = {
      {"read at the keystroke", {0ms}, 150ms},
      {"a slow target reads after half a second", {500ms}, 650ms},
      {"types asked for one after another", {0ms, 100ms, 200ms}, 350ms},
      {"no request at all", {}, 1s},
      {"requests that never stop", everyHundred, 5s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    log->clear();
    paster->paste("dictated", paster->focusedTarget());
    elapsed = 0ms;
    std::vector<std::optional<std::string>> read;
    for (Duration at : c.requestsAt) {
      if (at >= c.restoredAt) break;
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
    EXPECT_EQ(log->anyContains("clipboard: the target did not ask for the text in time"),
              c.requestsAt.empty());
  }
}

// Content that another application put up after ours is newer than the user's old content:
// nothing is put back over it, on either selection.
TEST_F(ClipboardPasterTest, NothingIsPutBackOverContentPutUpMeanwhile) {
  struct Case {
    const char* name;
    Selection copiedTo;
    bool targetReadsFirst;
  };
  const std::vector<Case> cases = {
      {"copied after the target read", Selection::clipboard, true},
      {"copied before the target read", Selection::clipboard, false},
      {"selected in another window during an xterm paste", Selection::primary, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    window->set(kXterm);
    paster->paste("dictated", paster->focusedTarget());
    elapsed = 0ms;
    if (c.targetReadsFirst) clipboard->read(Selection::primary);
    runUntil(20ms);
    clipboard->copyFromOtherApplication(c.copiedTo, "newer copy");
    const auto newer = clipboard->data(c.copiedTo);
    runUntil(2s);
    EXPECT_EQ(clipboard->data(c.copiedTo), newer);
    const Selection other =
        c.copiedTo == Selection::clipboard ? Selection::primary : Selection::clipboard;
    EXPECT_EQ(clipboard->data(other), other == Selection::clipboard ? kUser : kUserPrimary);
  }
  EXPECT_TRUE(
      log->anyContains("clipboard: taken by another application while a paste was under way"));
}

// Each application gets its own paste key; xterm pastes the primary selection, which carries the
// text too and is put back like the clipboard.
TEST_F(ClipboardPasterTest, PastesWithTheFocusedApplicationsKeys) {
  struct Case {
    std::optional<FocusedWindow> window;
    Keystroke keystroke;
    bool primaryToo;
  };
  const std::vector<Case> cases = {
      {kEditor, {kKeyCodeV, kCommandFlag}, false},
      {std::nullopt, {kKeyCodeV, kCommandFlag}, false},
      {kVte, {kKeyCodeV, kCommandFlag | kShiftFlag}, false},
      {kXterm, {kKeyCodeInsert, kShiftFlag}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window ? c.window->className : "no window");
    SetUp();
    clipboard->clearPosted();
    window->set(c.window);
    std::optional<std::string> primaryAtKeystroke;
    clipboard->onPost = [&](const std::vector<Keystroke>&) {
      primaryAtKeystroke = clipboard->read(Selection::primary, false);
    };
    ASSERT_TRUE(paster->paste("dictated", paster->focusedTarget()).pasted());
    EXPECT_EQ(clipboard->posted(), std::vector<Keystroke>{c.keystroke});
    EXPECT_EQ(clipboard->read(Selection::clipboard), "dictated");
    EXPECT_EQ(primaryAtKeystroke == "dictated", c.primaryToo);
    EXPECT_EQ(clipboard->targets().back(), c.window ? c.window->id : 0);
    main->advance(1s);
    EXPECT_TRUE(holdsUserContent());
    EXPECT_EQ(clipboard->data(Selection::primary), kUserPrimary);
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
  paster->paste("first", paster->focusedTarget());
  const auto first = clipboard->lastOffer();
  clipboard->copyFromOtherApplication(Selection::clipboard, "copied meanwhile");
  main->advance(10ms);
  EXPECT_TRUE(clipboard->awaited().empty());
  paster->paste("second", paster->focusedTarget());
  EXPECT_EQ(clipboard->awaited(), std::vector<Clipboard::OfferId>{first});
  // Reported once, when it was put back.
  const auto lines = log->lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find("taken by another application") != std::string::npos;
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

// What could be read goes back; a clipboard of which nothing could be read in time is not
// emptied, the pasted text stays instead.
TEST_F(ClipboardPasterTest, ASnapshotCutShortPutsBackWhatWasRead) {
  struct Case {
    std::size_t typesReadInTime;
    MemoryClipboard::Data after;
    const char* logLine;
  };
  const std::vector<Case> cases = {
      {1,
       {{"text/plain", "user text"}},
       "clipboard: the clipboard could not be read whole in time; 1 types kept"},
      {0,
       {{"text/plain", "dictated"}},
       "clipboard: nothing of the clipboard could be read; the pasted text stays on it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typesReadInTime);
    SetUp();
    clipboard->typesReadInTime = c.typesReadInTime;
    paster->paste("dictated", paster->focusedTarget());
    clipboard->read(Selection::clipboard);
    main->advance(1s);
    EXPECT_EQ(clipboard->data(Selection::clipboard), c.after);
    EXPECT_TRUE(log->anyContains(c.logLine)) << c.logLine;
  }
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

}  // namespace
}  // namespace vqapp
