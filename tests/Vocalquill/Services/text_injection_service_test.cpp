#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "Vocalquill/Platform/Linux/qt_pasteboard.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_clipboard.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/scripted_active_window.hpp"
#include "Vocalquill/Platform/pasteboard.hpp"
#include "Vocalquill/Services/text_injection_service.hpp"

using namespace std::chrono_literals;
using namespace vqapp;
using vqapp::testing::ManualQueue;
using vqapp::testing::MemoryClipboard;
using vqapp::testing::ScriptedActiveWindow;

namespace {

// Keeps one QGuiApplication alive for the whole run, as Qt allows only one at a time and the
// clipboard needs it.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Static because QGuiApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "test_text_injection";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  // Destroyed here, before static destruction begins.
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QGuiApplication> app_;
};
// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership of the environment and deletes it.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The key expected for an ordinary window; the log names this same keystroke Ctrl+V.
const Keystroke kPaste{kKeyCodeV, kCommandFlag};

// The service over a clipboard in memory whose focused application reads the text at the
// keystroke; the main queue on a virtual clock.
class TextInjectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window->set(FocusedWindow{0x3000007, "mousepad", "Mousepad"});
    clipboard->onPost = [this](const std::vector<Keystroke>&) {
      // Read at the moment of the keystroke, because the clipboard is restored later. "<nothing>"
      // tells a clipboard without text from one holding empty text.
      pastedTexts.push_back(clipboard->read(Selection::clipboard).value_or("<nothing>"));
    };
  }

  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
  std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
  std::shared_ptr<ScriptedActiveWindow> window = std::make_shared<ScriptedActiveWindow>();
  // Built from the three members above, which must therefore stay declared before it.
  TextInjectionService service{ClipboardPaster::create({main, clipboard, window, nullptr})};
  std::vector<std::string> pastedTexts;  // what the target application read at each paste
  vqapp::testing::ScopedMemoryLog log;
};

}  // namespace

TEST_F(TextInjectionTest, PastesIntoTheFocusedWindowAndPutsTheClipboardBack) {
  // Several types, one with raw bytes, so that a restore of plain text alone would fail. The
  // explicit length 3 keeps the leading NUL, which would otherwise end the string.
  const MemoryClipboard::Data user = {
      {"text/plain", "user text"},
      {"text/html", "<b>user</b>"},
      {"application/x-vocalquill-test", std::string("\0\x01\xff", 3)}};
  clipboard->putFromOtherApplication(Selection::clipboard, user);

  auto result = service.commit_all_via_clipboard("你好，世界");
  EXPECT_EQ(result, InjectionResult{InjectionResult::ok{}});
  EXPECT_EQ(pastedTexts, (std::vector<std::string>{"你好，世界"}));
  EXPECT_EQ(clipboard->posted(), (std::vector<Keystroke>{kPaste}));
  EXPECT_EQ(clipboard->targets(), (std::vector<std::uint64_t>{0x3000007}));

  // The restore is a delayed job on the main queue; advancing by the grace period makes it due,
  // and no other job may remain.
  main->advance(ClipboardPaster::kGrace);
  EXPECT_EQ(clipboard->data(Selection::clipboard), user);
  EXPECT_EQ(main->pendingCount(), 0u);
}

TEST_F(TextInjectionTest, EmptyTextStillPastesAndAnEmptyClipboardStaysEmpty) {
  service.commit_all_via_clipboard("");
  EXPECT_EQ(pastedTexts, (std::vector<std::string>{""}));
  EXPECT_EQ(clipboard->posted(), (std::vector<Keystroke>{kPaste}));
  main->advance(ClipboardPaster::kRequestPatience);
  EXPECT_FALSE(clipboard->owned(Selection::clipboard));
  // The whole log is compared, so a further line, such as one from the restore, would fail the
  // test.
  EXPECT_EQ(log->lines(), (std::vector<std::string>{
                              "injection info: injection: commitAllViaClipboard chars=0",
                              "injection debug: injection: text=<private>",
                              "injection debug: clipboard: pasting into Mousepad with Ctrl+V"}));
}

TEST_F(TextInjectionTest, OverlappingCommitsEachPasteTheirOwnTextAndRestoreTheFirstSnapshot) {
  clipboard->copyFromOtherApplication(Selection::clipboard, "user text");
  const auto before = clipboard->data(Selection::clipboard);

  // On the virtual clock the commits fall at 0 and 50 ms. At 150 ms the first restore would be due
  // but must not disturb the second text; at 200 ms the user's content returns.
  service.commit_all_via_clipboard("第一句。");
  main->advance(50ms);
  service.commit_all_via_clipboard("第二句。");
  EXPECT_EQ(pastedTexts, (std::vector<std::string>{"第一句。", "第二句。"}));
  // The second commit reuses the first snapshot. A new one would have captured the first dictated
  // sentence and later restored that as the user's content.
  EXPECT_EQ(clipboard->snapshots(), 1);

  // The first commit's restore time: the second paste's text is still up.
  main->advance(100ms);
  EXPECT_EQ(clipboard->read(Selection::clipboard, false), "第二句。");
  main->advance(50ms);
  EXPECT_EQ(clipboard->data(Selection::clipboard), before);
  EXPECT_EQ(main->pendingCount(), 0u);

  // A later commit reads the clipboard again.
  clipboard->copyFromOtherApplication(Selection::clipboard, "newer user text");
  const auto newer = clipboard->data(Selection::clipboard);
  service.commit_all_via_clipboard("第三句。");
  main->advance(ClipboardPaster::kGrace);
  EXPECT_EQ(clipboard->data(Selection::clipboard), newer);
}

TEST_F(TextInjectionTest, CountsUserPerceivedCharactersAndNeverLogsTheText) {
  // The thumb with its skin tone counts as one, e with its combining accent as one, and CANARY as
  // six: 8, though there are 10 code points. The literal is split because C and A are hex digits
  // and would be taken into the \x81 escape.
  service.commit_all_via_clipboard(
      "👍🏽e\xCC\x81"
      "CANARY");
  EXPECT_EQ(log->lines()[0], "injection info: injection: commitAllViaClipboard chars=8");
  EXPECT_FALSE(log->anyContains("CANARY"));
  main->advance(ClipboardPaster::kGrace);
}

TEST_F(TextInjectionTest, SegmentCallsTouchNothing) {
  clipboard->copyFromOtherApplication(Selection::clipboard, "user text");
  const auto mark = clipboard->mark(Selection::clipboard);
  // Segments are not tracked: the handle is 0 each time, and even handle 3, which was not handed
  // out, is accepted below.
  EXPECT_EQ(service.begin_segment(), SegmentHandle{0});
  EXPECT_EQ(service.begin_segment(), SegmentHandle{0});
  EXPECT_EQ(service.update_segment(SegmentHandle{0}, "x"), InjectionResult{InjectionResult::ok{}});
  EXPECT_EQ(service.replace_segment(SegmentHandle{3}, "y"), InjectionResult{InjectionResult::ok{}});
  // An equal mark shows that the clipboard was not written, not even with the same text.
  EXPECT_EQ(clipboard->mark(Selection::clipboard), mark);
  EXPECT_TRUE(clipboard->posted().empty());
  EXPECT_EQ(clipboard->snapshots(), 0);
}

// The commit runs on the session queue and never waits for the main queue: a main thread that
// is busy (or, here, never run) does not hold the paste up.
TEST_F(TextInjectionTest, CommitFromAWorkerNeverWaitsForTheMainQueue) {
  SerialQueue session("com.vocalquill.session");
  std::atomic<bool> returned{false};
  session.async([&] {
    service.commit_all_via_clipboard("from the session queue");
    returned = true;
  });
  // A serial queue runs its jobs in order, so this empty job returns only after the commit has
  // finished. The captured locals and the fixture's vector can then be read without a race.
  session.sync([] {});
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(pastedTexts, (std::vector<std::string>{"from the session queue"}));
}

TEST(QtPasteboard, MetaTargetsAreNotData) {
  // Not deleted here, since setMimeData hands it over to the clipboard.
  auto* data = new QMimeData();
  for (const auto& [format, bytes] :
       std::vector<std::pair<QString, QByteArray>>{{"TARGETS", "x"},
                                                   {"TIMESTAMP", "1"},
                                                   {"text/plain", "t"},
                                                   {"SAVE_TARGETS", ""},
                                                   {"MULTIPLE", ""}}) {
    data->setData(format, bytes);
  }
  QGuiApplication::clipboard()->setMimeData(data);
  // TARGETS and TIMESTAMP carry bytes, so leaving out empty entries would not be enough: they have
  // to be recognised by name.
  QtPasteboard pasteboard;
  auto items = pasteboard.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].dataByType,
            (std::vector<std::pair<std::string, std::string>>{{"text/plain", "t"}}));
}
