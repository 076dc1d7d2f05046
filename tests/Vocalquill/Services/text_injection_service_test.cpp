#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <thread>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/memory_pasteboard.hpp"
#include "Vocalquill/Platform/Testing/recording_key_synth.hpp"
#include "Vocalquill/Platform/qt_main_queue.hpp"
#include "Vocalquill/Services/text_injection_service.hpp"

using namespace std::chrono_literals;
using namespace vqapp;
using vqapp::testing::ManualQueue;
using vqapp::testing::MemoryPasteboard;
using vqapp::testing::RecordingKeySynth;

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test_text_injection";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QGuiApplication> app_;
};
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

const Keystroke kPaste{kKeyCodeV, kCommandFlag};

void setClipboard(const std::vector<std::pair<QString, QByteArray>>& formats) {
  auto* data = new QMimeData();
  for (const auto& [format, bytes] : formats) data->setData(format, bytes);
  QGuiApplication::clipboard()->setMimeData(data);
}

QString clipboardText() { return QGuiApplication::clipboard()->text(); }

// The Qt clipboard on the offscreen platform, with the main queue on a virtual clock.
class PasteThroughQtClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    QGuiApplication::clipboard()->clear();
    keys->onPost = [this](Keystroke) { pastedTexts.push_back(clipboardText().toStdString()); };
  }

  std::shared_ptr<ManualQueue> main = std::make_shared<ManualQueue>();
  std::shared_ptr<QtPasteboard> pasteboard = std::make_shared<QtPasteboard>();
  std::shared_ptr<RecordingKeySynth> keys = std::make_shared<RecordingKeySynth>();
  TextInjectionService service{main, pasteboard, keys};
  std::vector<std::string> pastedTexts;  // what the target application read at each paste
  vqapp::testing::ScopedMemoryLog log;
};

}  // namespace

TEST_F(PasteThroughQtClipboard, MultiFormatItemComesBackAfterTheDelay) {
  setClipboard({{"text/plain", "user text"},
                {"text/html", "<b>user</b>"},
                {"application/x-vocalquill-test", QByteArray("\0\x01\xff", 3)}});
  auto before = pasteboard->items();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(before[0].dataByType.size(), 3u);

  auto result = service.commit_all_via_clipboard("你好，世界");
  EXPECT_EQ(result, InjectionResult{InjectionResult::ok{}});
  EXPECT_EQ(pastedTexts, (std::vector<std::string>{"你好，世界"}));
  EXPECT_EQ(keys->posted(), (std::vector<Keystroke>{kPaste}));

  main->advance(149ms);
  EXPECT_EQ(clipboardText().toStdString(), "你好，世界");
  main->advance(1ms);
  EXPECT_EQ(pasteboard->items(), before);
}

TEST_F(PasteThroughQtClipboard, EmptyTextStillPastesAndAnEmptyClipboardStaysEmpty) {
  ASSERT_TRUE(pasteboard->items().empty());
  service.commit_all_via_clipboard("");
  EXPECT_EQ(pastedTexts, (std::vector<std::string>{""}));
  EXPECT_EQ(keys->posted(), (std::vector<Keystroke>{kPaste}));
  main->advance(150ms);
  EXPECT_TRUE(pasteboard->items().empty());
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{"injection info: injection: commitAllViaClipboard chars=0",
                                      "injection debug: injection: text=<private>"}));
}

TEST_F(PasteThroughQtClipboard, OverlappingCommitsEachPasteTheirOwnTextAndRestoreTheFirstSnapshot) {
  setClipboard({{"text/plain", "user text"}});
  auto before = pasteboard->items();

  service.commit_all_via_clipboard("第一句。");
  main->advance(50ms);
  service.commit_all_via_clipboard("第二句。");
  EXPECT_EQ(pastedTexts, (std::vector<std::string>{"第一句。", "第二句。"}));

  // The first commit's restore time: the second paste still holds its text.
  main->advance(100ms);
  EXPECT_EQ(clipboardText().toStdString(), "第二句。");
  main->advance(50ms);
  EXPECT_EQ(pasteboard->items(), before);
  EXPECT_EQ(main->pendingCount(), 0u);

  // A later commit snapshots the restored clipboard again.
  setClipboard({{"text/plain", "newer user text"}});
  auto newer = pasteboard->items();
  service.commit_all_via_clipboard("第三句。");
  main->advance(150ms);
  EXPECT_EQ(pasteboard->items(), newer);
}

TEST_F(PasteThroughQtClipboard, CountsUserPerceivedCharactersAndNeverLogsTheText) {
  service.commit_all_via_clipboard(
      "👍🏽e\xCC\x81"
      "CANARY");
  EXPECT_EQ(log->lines()[0], "injection info: injection: commitAllViaClipboard chars=8");
  EXPECT_FALSE(log->anyContains("CANARY"));
  main->advance(150ms);
}

// Mime data that offers a type it then has no data for, as a clipboard owner that went away or
// failed its conversion does.
class OffersWithoutData final : public QMimeData {
 public:
  QStringList formats() const override {
    return QMimeData::formats() << "application/x-vocalquill-gone";
  }

 protected:
  QVariant retrieveData(const QString& format, QMetaType type) const override {
    if (format == "application/x-vocalquill-gone") return {};
    return QMimeData::retrieveData(format, type);
  }
};

TEST_F(PasteThroughQtClipboard, ATypeOfferedWithoutDataIsLeftOutNotRestoredEmpty) {
  auto* data = new OffersWithoutData();
  data->setData("text/plain", "user text");
  data->setData("text/html", "<b>user</b>");
  QGuiApplication::clipboard()->setMimeData(data);
  const std::vector<std::pair<std::string, std::string>> kept = {{"text/plain", "user text"},
                                                                 {"text/html", "<b>user</b>"}};
  auto before = pasteboard->items();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].dataByType, kept);

  service.commit_all_via_clipboard("你好");
  main->advance(150ms);
  const QMimeData* restored = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(restored, nullptr);
  EXPECT_FALSE(restored->formats().contains("application/x-vocalquill-gone"));
  ASSERT_EQ(pasteboard->items().size(), 1u);
  EXPECT_EQ(pasteboard->items()[0].dataByType, kept);
}

TEST(QtPasteboard, MetaTargetsAreNotData) {
  setClipboard({{"TARGETS", "x"},
                {"TIMESTAMP", "1"},
                {"text/plain", "t"},
                {"SAVE_TARGETS", ""},
                {"MULTIPLE", ""}});
  QtPasteboard pasteboard;
  auto items = pasteboard.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].dataByType,
            (std::vector<std::pair<std::string, std::string>>{{"text/plain", "t"}}));
}

TEST(TextInjectionService, MultiItemClipboardRoundTripsAndSegmentCallsTouchNothing) {
  auto main = std::make_shared<ManualQueue>();
  auto pasteboard = std::make_shared<MemoryPasteboard>();
  auto keys = std::make_shared<RecordingKeySynth>();
  TextInjectionService service(main, pasteboard, keys);
  const std::vector<PasteboardItem> items = {
      {{{"public.utf8-plain-text", "one"}, {"public.html", "<i>one</i>"}}},
      {{{"public.png", std::string("\x89PNG\0", 5)}, {"public.tiff", "TIFF"}}},
      {{}},  // an item whose types gave no data
  };
  pasteboard->writeItems(items);
  int changes = pasteboard->changeCount();

  EXPECT_EQ(service.begin_segment(), SegmentHandle{0});
  EXPECT_EQ(service.begin_segment(), SegmentHandle{0});
  EXPECT_EQ(service.update_segment(SegmentHandle{0}, "x"), InjectionResult{InjectionResult::ok{}});
  EXPECT_EQ(service.replace_segment(SegmentHandle{3}, "y"), InjectionResult{InjectionResult::ok{}});
  EXPECT_EQ(pasteboard->changeCount(), changes);
  EXPECT_TRUE(keys->posted().empty());

  service.commit_all_via_clipboard("dictated");
  EXPECT_EQ(pasteboard->text(), "dictated");
  main->advance(150ms);
  EXPECT_EQ(pasteboard->items(), items);
}

TEST(TextInjectionService, CommitFromAWorkerTouchesTheClipboardOnTheMainThreadOnly) {
  auto main = std::make_shared<QtMainQueue>();
  auto pasteboard = std::make_shared<QtPasteboard>();
  auto keys = std::make_shared<RecordingKeySynth>();
  const auto mainThread = std::this_thread::get_id();
  std::vector<bool> postedOnMain;
  keys->onPost = [&](Keystroke) {
    postedOnMain.push_back(std::this_thread::get_id() == mainThread);
  };
  auto service = std::make_shared<TextInjectionService>(main, pasteboard, keys);
  setClipboard({{"text/plain", "user text"}});

  SerialQueue session("com.vocalquill.session");
  std::atomic<bool> returned{false};
  session.async([&] {
    service->commit_all_via_clipboard("from the session queue");
    returned = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 5000));
  EXPECT_EQ(clipboardText().toStdString(), "from the session queue");
  ASSERT_TRUE(QTest::qWaitFor([&] { return clipboardText() == "user text"; }, 5000));
  EXPECT_EQ(postedOnMain, (std::vector<bool>{true}));
}
