/*
 * Drives the support report form end to end, from typed fields through bundle building to the
 * multipart request that a test webhook server receives. A fixture supplies the form's
 * dependencies: a main queue that runs only on demand, a serial network queue, in-memory settings
 * and a temporary folder. Tests fill in a sheet, submit it, call settle() to let both queues run
 * dry, then check the phase, the received parts and the bundle count. Some tests use the sheet
 * model alone, others click through the widgets built on it. The last one checks the version and
 * acknowledgment texts without the fixture.
 */
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Views/about_tab_widget.hpp"
#include "tests/support/webhook_server.hpp"

using namespace vqapp;
using Phase = SupportBundleSheet::Phase;
namespace fs = std::filesystem;

namespace {

class SupportSheet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QApplication::instance() == nullptr) {
      // QApplication keeps references to argc and argv, so they are static and stay valid as long
      // as it does.
      static int argc = 1;
      static char name[] = "test_support_sheet";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);  // lives for the process
    }
  }
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, so it needs this writable string rather than a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "vq-sheet-test-XXXXXX").string();
    root = mkdtemp(pattern.data());
  }
  void TearDown() override {
    // Queued work may still use the folder, so both queues are drained before it is removed.
    settle();
    fs::remove_all(root);
  }

  SupportSheetDependencies dependencies() {
    SupportSheetDependencies d;
    d.environment = {main, network, defaults, nullptr, std::make_shared<CurlHttp>(), {}};
    d.app = {"1.2.3", "45"};
    d.osVersion = "Debian 12";
    // The closures capture the fixture, so a sheet must not call them after the test object is
    // gone.
    d.bundleSources = [this] {
      ++bundlesBuilt;
      SupportBundleService::Sources s;
      // This is 2026-03-04 05:06:07 UTC, the stamp expected in the zip name 20260304-050607.
      s.now = std::chrono::system_clock::from_time_t(1772600767);
      s.tempRoot = root;
      // The fixture never creates these three source folders, so a bundle has to succeed without
      // them.
      s.applicationSupport = root / "support";
      s.logStore = root / "log";
      s.crashReports = root / "crashes";
      s.coreVersion = "0.1.0";
      // Taken when the sources are requested, so settings changed after dependencies() still
      // count.
      s.settings = defaults->snapshot();
      return s;
    };
    d.webhookURL = [this] { return webhook.url("77", "TOKENabc"); };
    return d;
  }

  // Network work can post to the main queue, and main work can start more network work. Each pass
  // therefore waits for the network first and then runs the main queue; only a pass that finds
  // nothing on main ends the loop.
  void settle() {
    do {
      network->sync([] {});
    } while (main->runPending() > 0);
  }

  fs::path root;
  vq::test::WebhookServer webhook;
  std::shared_ptr<vqapp::testing::ManualQueue> main =
      std::make_shared<vqapp::testing::ManualQueue>();
  std::shared_ptr<SerialQueue> network = std::make_shared<SerialQueue>("test.support.network");
  std::shared_ptr<vqapp::testing::MemoryDefaults> defaults =
      std::make_shared<vqapp::testing::MemoryDefaults>();
  int bundlesBuilt = 0;
};

}  // namespace

TEST_F(SupportSheet, SubmitNeedsMoreThanSpacesAndTabs) {
  auto sheet = SupportBundleSheet::make(dependencies(), nullptr);
  EXPECT_FALSE(sheet->canSubmit());
  sheet->setEmail(" \t");
  sheet->setDescription("x");
  EXPECT_FALSE(sheet->canSubmit());
  sheet->setEmail("a@b.c");
  sheet->setDescription(" \t\u3000");
  EXPECT_FALSE(sheet->canSubmit());
  // Newlines count as content, unlike spaces, tabs and the ideographic space U+3000 tried above.
  sheet->setDescription("\n\n");
  EXPECT_TRUE(sheet->canSubmit());
}

TEST_F(SupportSheet, AttachedBundleIsBuiltOffTheMainThreadAndSent) {
  auto sheet = SupportBundleSheet::make(dependencies(), nullptr);
  defaults->set("gemini_api_key", "AIzaCANARYsecretvalue1234567890");
  sheet->setEmail("  a@b.c\t");
  sheet->setDescription(" line\n");
  sheet->submitReport();
  // The result arrives through the main queue, which has not run yet, so the phase is still
  // submitting.
  EXPECT_EQ(sheet->phase(), Phase::submitting);
  settle();
  ASSERT_EQ(sheet->phase(), Phase::success) << sheet->failureMessage();
  EXPECT_EQ(bundlesBuilt, 1);
  auto parts = webhook.parts();
  ASSERT_EQ(parts.size(), 2u);
  auto payload = nlohmann::json::parse(parts["payload_json"].content);
  const std::string content = payload["content"];
  // The email arrives trimmed, while the description below keeps its leading space and newline.
  EXPECT_NE(content.find("**Email:** a@b.c\n"), std::string::npos);
  EXPECT_NE(content.find("**Description:**\n line\n"), std::string::npos);
  EXPECT_EQ(parts["files[0]"].filename, "Vocalquill-support-20260304-050607.zip");
  // rfind with position 0 is a starts-with test; PK opens a zip file.
  EXPECT_EQ(parts["files[0]"].content.rfind("PK", 0), 0u);
  EXPECT_EQ(parts["files[0]"].content.find("AIzaCANARY"), std::string::npos);
  // Nothing of the bundle is left once it has been sent.
  EXPECT_TRUE(fs::is_empty(root));
}

TEST_F(SupportSheet, SwitchOffBuildsNoBundle) {
  auto sheet = SupportBundleSheet::make(dependencies(), nullptr);
  sheet->setEmail("a@b.c");
  sheet->setDescription("d");
  sheet->setAttachBundle(false);
  sheet->submitReport();
  settle();
  EXPECT_EQ(sheet->phase(), Phase::success);
  EXPECT_EQ(bundlesBuilt, 0);
  // Only the payload part remains when no bundle is attached.
  EXPECT_EQ(webhook.parts().size(), 1u);
}

TEST_F(SupportSheet, FailureThenTryAgainKeepsTheFields) {
  auto sheet = SupportBundleSheet::make(dependencies(), nullptr);
  webhook.answer(413);
  sheet->setEmail("a@b.c");
  sheet->setDescription("d");
  sheet->submitReport();
  settle();
  EXPECT_EQ(sheet->phase(), Phase::failed);
  EXPECT_EQ(sheet->failureMessage(), "Discord returned HTTP 413");
  sheet->tryAgain();
  EXPECT_EQ(sheet->phase(), Phase::form);
  EXPECT_EQ(sheet->email(), "a@b.c");
  EXPECT_EQ(sheet->description(), "d");
  EXPECT_TRUE(sheet->attachBundle());
}

TEST_F(SupportSheet, BundleFailureEndsBeforeAnythingIsSent) {
  auto d = dependencies();
  // Copied out before the member is replaced, so the wrapper calls the original closure and not
  // itself.
  auto sources = d.bundleSources;
  d.bundleSources = [sources, this] {
    auto s = sources();
    // This folder is never created, so the bundle step fails and no request may follow.
    s.tempRoot = root / "missing";
    return s;
  };
  auto sheet = SupportBundleSheet::make(d, nullptr);
  sheet->setEmail("a@b.c");
  sheet->setDescription("d");
  sheet->submitReport();
  settle();
  EXPECT_EQ(sheet->phase(), Phase::failed);
  EXPECT_EQ(sheet->failureMessage().rfind("Could not create the bundle folder", 0), 0u);
  EXPECT_EQ(webhook.posts(), 0);
}

TEST_F(SupportSheet, AboutTabOpensAFreshFormEachTime) {
  AboutTabWidget about(AboutTab({}, "0.1.0"), dependencies());
  EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("versionLine"))->text(), "v? (?)");
  EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("coreLine"))->text(), "Core 0.1.0");
  EXPECT_EQ(about.reportButton()->text(), QString::fromUtf8("Report an Issue…"));
  // The second round shows that the text and the switched-off attachment from the first are not
  // carried over.
  for (int round = 0; round < 2; ++round) {
    QTest::mouseClick(about.reportButton(), Qt::LeftButton);
    ASSERT_NE(about.supportSheet(), nullptr);
    EXPECT_TRUE(about.tab().showingSupportSheet());
    auto* form = about.supportSheet();
    EXPECT_EQ(form->emailField()->text(), "");
    EXPECT_TRUE(form->attachSwitch()->isChecked());
    EXPECT_FALSE(form->submitButton()->isEnabled());
    form->emailField()->setText("a@b.c");
    form->descriptionField()->setPlainText("d");
    EXPECT_TRUE(form->submitButton()->isEnabled());
    form->attachSwitch()->setChecked(false);
    QTest::mouseClick(form->submitButton(), Qt::LeftButton);
    EXPECT_EQ(form->pages()->currentIndex(), 1);  // submitting
    form->reject();                               // no way out meanwhile
    EXPECT_TRUE(form->isVisible());
    settle();
    EXPECT_EQ(form->pages()->currentIndex(), 2);  // success
    form->sheet().dismiss();
    // No event loop runs here, so deferred deletions have to be delivered by hand before the sheet
    // pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(about.supportSheet(), nullptr);
    EXPECT_FALSE(about.tab().showingSupportSheet());
  }
}

// A report that could never be sent is not asked for: the form says so before anything is
// typed, and offers neither a submit nor a retry.
TEST_F(SupportSheet, WithoutAReportAddressTheFormSaysSoAtOnce) {
  // A missing address and a string that is not a usable URL must lead to the same page.
  for (const std::optional<std::string>& address :
       {std::optional<std::string>(), std::optional<std::string>("webhook")}) {
    SCOPED_TRACE(address.value_or("<none>"));
    auto d = dependencies();
    d.webhookURL = [address] { return address; };
    SupportBundleSheetWidget form(d);
    EXPECT_EQ(form.sheet().phase(), Phase::notSetUp);
    QWidget* page = form.pages()->currentWidget();
    ASSERT_EQ(page->objectName(), "notSetUpPage");
    std::vector<QString> buttons;
    for (auto* button : page->findChildren<QPushButton*>()) buttons.push_back(button->text());
    // Comparing the whole list also proves that no submit or retry button exists.
    EXPECT_EQ(buttons, std::vector<QString>{"Close"});
    bool explained = false;
    for (auto* text : page->findChildren<QLabel*>()) {
      explained = explained || text->text() == QString::fromUtf8(SupportBundleSheet::kNotSetUp);
    }
    EXPECT_TRUE(explained);
    // Called directly because the page has no button for it; the model itself must refuse.
    form.sheet().submitReport();
    settle();
    EXPECT_EQ(form.sheet().phase(), Phase::notSetUp);
    EXPECT_EQ(webhook.posts(), 0);
    EXPECT_EQ(bundlesBuilt, 0);
  }
}

TEST(AboutTabModel, VersionTexts) {
  // With no build number only the bracketed part becomes a question mark.
  AboutTab tab({"1.2.3", std::nullopt}, "0.9.0");
  EXPECT_EQ(tab.versionLine(), "v1.2.3 (?)");
  EXPECT_EQ(tab.coreLine(), "Core 0.9.0");
  EXPECT_EQ(AboutTab::kAcknowledgments[1].detail,
            "Apache 2.0 \xC2\xB7 github.com/k2-fsa/sherpa-onnx");
  EXPECT_EQ(AboutTab::kAcknowledgments[3].detail.rfind("Fun-ASR models \xC2\xA9 ", 0), 0u);
}
