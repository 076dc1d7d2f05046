/*
 * Tests the menu bar's rows, its window, its tray fallback and the placing of its popup. The
 * MenuBar fixture owns the state, updater and pasteboard and builds views wired to them, so a test
 * changes the state and then reads either the view's rows or the labels of a MenuBarWidget, found
 * by object name. The row tests compare symbol, color and text; the window tests also click
 * buttons and look at the pasteboard and the fixture's counters. The popup test is plain
 * arithmetic and uses no fixture.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "Vocalquill/Platform/Testing/memory_pasteboard.hpp"
#include "Vocalquill/Views/menu_bar_widget.hpp"
#include "Vocalquill/Views/text_labels.hpp"
#include "Vocalquill/Views/update_check_window.hpp"

using namespace vqapp;

namespace {

// GoogleTest builds a new fixture for each test, so state, pasteboard and counters start fresh.
// Only the QApplication is shared between them.
class MenuBar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A process may hold only one QApplication, and widgets cannot be created without it, so it is
    // made before the first test and only if none exists.
    if (QApplication::instance() == nullptr) {
      // QApplication keeps referring to argc and argv after its constructor returns, which is why
      // they are static and not locals.
      static int argc = 1;
      static char name[] = "test_menu_bar";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);  // lives for the process
    }
  }

  MenuBarView view() {
    // The three actions capture the fixture, so a view must not be used after its test has ended.
    // They only count, which lets a test click Quit without ending the process.
    return MenuBarView(
        appState, updater, pasteboard,
        {[this] { ++settingsOpened; }, [this] { ++updateChecks; }, [this] { ++quits; }});
  }

  // The texts of the rows the window shows, top to bottom, by row name.
  static QString rowText(QWidget& window, const char* name) {
    auto* row = window.findChild<QWidget*>(QString::fromLatin1(name));
    if (row == nullptr) return QStringLiteral("<none>");
    return row->findChild<QLabel*>(QStringLiteral("text"))->text();
  }

  AppState appState;
  UpdaterService updater;
  vqapp::testing::MemoryPasteboard pasteboard;
  int settingsOpened = 0;
  int updateChecks = 0;
  int quits = 0;
};

}  // namespace

TEST_F(MenuBar, StatusAndReadinessRows) {
  // Made once and read again after each change: the rows must follow the current state, not the
  // state at the time the view was built.
  MenuBarView v = view();
  struct Status {
    SessionState state;
    MenuBarRow row;
  };
  for (const auto& [state, row] : std::vector<Status>{
           {SessionState::idle,
            {"checkmark.circle", SymbolColor::green, "Ready \xE2\x80\x94 Right Super to dictate"}},
           {SessionState::streaming, {"record.circle", SymbolColor::red, "Recording\xE2\x80\xA6"}},
           {SessionState::tailPolish,
            {"sparkles", SymbolColor::orange, "Polishing\xE2\x80\xA6"}}}) {
    appState.setSessionState(state);
    EXPECT_EQ(v.statusRow(), row);
  }
  // A dictation waiting for its model records nothing yet, and does not say it does.
  appState.setSessionState(SessionState::streaming);
  // The session state stays streaming; the flag alone turns the red row into the loading text,
  // with the same symbol in the secondary color.
  appState.setDictationAwaitsModel(true);
  EXPECT_EQ(v.statusRow(), (MenuBarRow{"record.circle", SymbolColor::secondary,
                                       "Loading the speech model\xE2\x80\xA6"}));
  appState.setDictationAwaitsModel(false);
  struct Readiness {
    bool mic, key;
    MenuBarRow row;
  };
  // The last two cases expect the same row: without a microphone, the key makes no difference to
  // what is shown.
  for (const auto& [mic, key, row] : std::vector<Readiness>{
           {true, true, {"checkmark.circle.fill", SymbolColor::green, "Ready"}},
           {true,
            false,
            {"exclamationmark.triangle.fill", SymbolColor::orange, "API key not configured"}},
           {false, true, {"mic.slash.fill", SymbolColor::red, "Microphone not available"}},
           {false, false, {"mic.slash.fill", SymbolColor::red, "Microphone not available"}}}) {
    appState.setHasMicPermission(mic);
    appState.setHasApiKey(key);
    // The printed digits name the failing case: 10 means microphone present and key missing.
    EXPECT_EQ(v.readinessRow(), row) << mic << key;
  }
}

// While a press would record nothing, no row says Ready: the status row has no check mark, the
// readiness row names what is missing (the speech model before the microphone before the key),
// and the reason with its remedy stays.
TEST_F(MenuBar, NothingSaysReadyWhileAPressCannotRecord) {
  MenuBarView v = view();
  using Reason = DictationBlocker::Reason;
  struct Case {
    Reason reason;
    std::string readiness;
  };
  const Case cases[] = {
      {Reason::noSpeechModel, "Speech model not installed"},
      {Reason::speechModelFailed, "Speech model failed to load"},
      {Reason::noSpeechEngine, "No speech engine available"},
      {Reason::noMicrophone, "Microphone not available"},
      {Reason::noKeyListener, "Key listener not running"},
  };
  // The key stays missing in all five cases, and the loop removes the microphone too, so the
  // expected text can only come from the blocker's reason, which has to win over both.
  appState.setHasApiKey(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.readiness);
    appState.setHasMicPermission(false);  // the model still comes first
    // The reason selects the readiness text, while the message given here is what the blocker row
    // shows.
    appState.setDictationBlocker(DictationBlocker{c.reason, "What to do.", {}, {}});
    EXPECT_EQ(v.statusRow(),
              (MenuBarRow{"xmark.circle", SymbolColor::secondary, "Not ready to dictate"}));
    EXPECT_EQ(v.readinessRow().text, c.readiness);
    EXPECT_NE(v.readinessRow().color, SymbolColor::green);
    EXPECT_EQ(v.blockerRow(),
              (MenuBarRow{"exclamationmark.triangle", SymbolColor::standard, "What to do."}));
    // A notice that only repeats the reason is not shown twice.
    appState.setNotification(AppNotification{"What to do.", NotificationLevel::warning});
    EXPECT_EQ(v.notificationRow(), std::nullopt);
  }
  appState.setDictationBlocker(std::nullopt);
  EXPECT_EQ(v.blockerRow(), std::nullopt);
  // The microphone and the key are still missing at this point: with the session idle, the status
  // row turns green once the blocker is gone, and only the readiness row reports the other two.
  EXPECT_EQ(v.statusRow().color, SymbolColor::green);
}

TEST_F(MenuBar, SaysWhereToTurnAccessibilityOnWhileItIsOff) {
  MenuBarView v = view();
  appState.setHasAccessibilityPermission(false);
  // Must stop the test on failure, since the lines below dereference the optional.
  ASSERT_TRUE(v.accessibilityRow());
  // Checks fragments, so the wording around them may change. What must stay is the affected
  // feature, the place to turn it on and the need to restart open applications.
  EXPECT_NE(v.accessibilityRow()->text.find("Select-and-polish needs accessibility"),
            std::string::npos);
  EXPECT_NE(v.accessibilityRow()->text.find("Permissions"), std::string::npos);
  EXPECT_NE(v.accessibilityRow()->text.find("restart the applications that were already open"),
            std::string::npos);
  appState.setHasAccessibilityPermission(true);
  EXPECT_EQ(v.accessibilityRow(), std::nullopt);
}

TEST_F(MenuBar, WarningHidesTheNotice) {
  MenuBarView v = view();
  EXPECT_EQ(v.notificationRow(), std::nullopt);
  // Each notification replaces the one before. The level changes only the symbol; the color stays
  // standard.
  for (auto [level, symbol] : std::vector<std::pair<NotificationLevel, std::string_view>>{
           {NotificationLevel::info, "info.circle"},
           {NotificationLevel::warning, "exclamationmark.triangle"},
           {NotificationLevel::error, "xmark.octagon"}}) {
    appState.setNotification(AppNotification{"note", level});
    EXPECT_EQ(v.notificationRow(), (MenuBarRow{symbol, SymbolColor::standard, "note"}));
  }
  // The warning covers the notice without discarding it: once the warning is cleared, the last
  // notification shows again without being set anew.
  appState.setPolishWarning("polish failed");
  EXPECT_EQ(v.notificationRow(), std::nullopt);
  EXPECT_EQ(v.polishWarning(), "polish failed");
  appState.setPolishWarning(std::nullopt);
  EXPECT_TRUE(v.notificationRow().has_value());
}

TEST_F(MenuBar, WindowFollowsTheStateAndCopiesTheWholeDictation) {
  // One window lives through the whole test. No event loop is run by hand between a state change
  // and its check, so the window has to update its rows during the setter call.
  MenuBarWidget window(view());
  EXPECT_EQ(window.width(), 260);
  EXPECT_EQ(rowText(window, "menuBarStatusRow"),
            QString::fromUtf8("Ready — Right Super to dictate"));
  EXPECT_EQ(rowText(window, "menuBarPermissionRow"), "Microphone not available");
  EXPECT_EQ(rowText(window, "menuBarAccessibilityRow"),
            QString::fromUtf8(MenuBarView::kAccessibilityText));
  appState.setHasAccessibilityPermission(true);
  EXPECT_EQ(rowText(window, "menuBarAccessibilityRow"), "<none>");
  appState.setDictationBlocker(
      DictationBlocker{DictationBlocker::Reason::noSpeechModel, "Download a model.", {}, {}});
  EXPECT_EQ(rowText(window, "menuBarStatusRow"), "Not ready to dictate");
  EXPECT_EQ(rowText(window, "menuBarPermissionRow"), "Speech model not installed");
  EXPECT_EQ(rowText(window, "menuBarBlockerRow"), "Download a model.");
  appState.setDictationBlocker(std::nullopt);
  EXPECT_EQ(rowText(window, "menuBarBlockerRow"), "<none>");
  // There is nothing to copy before the first dictation, so the row does not exist yet and has to
  // be looked up again after setLastDictation.
  EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("menuBarCopyRow")), nullptr);
  EXPECT_EQ(rowText(window, "menuBarPolishWarningRow"), "<none>");

  appState.setSessionState(SessionState::streaming);
  appState.setHasMicPermission(true);
  appState.setHasApiKey(true);
  EXPECT_EQ(rowText(window, "menuBarStatusRow"), QString::fromUtf8("Recording…"));
  EXPECT_EQ(rowText(window, "menuBarPermissionRow"), "Ready");

  // Far too long for a window 260 wide, so the row must shorten it. This separates what is shown
  // from what a click copies.
  const std::string longText(400, 'w');
  // Earlier content with two items and several formats: the copy has to replace all of it with a
  // single plain text item, not add to it.
  pasteboard.writeItems({PasteboardItem{{{"image/png", "PNG"}, {"text/html", "<b>x</b>"}}},
                         PasteboardItem{{{"text/plain", "old"}}}});
  appState.setLastDictation(longText);
  auto* copy = window.findChild<QPushButton*>(QStringLiteral("menuBarCopyRow"));
  ASSERT_NE(copy, nullptr);
  // Reads the shortened text as drawn.
  const QString shown = copy->findChild<ElidedLabel*>(QStringLiteral("text"))->shownText();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_LT(shown.size(), 400);
  QTest::mouseClick(copy, Qt::LeftButton);
  EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{{{{"text/plain", longText}}}}));

  appState.setNotification(AppNotification{"Switched engine", NotificationLevel::info});
  EXPECT_EQ(rowText(window, "menuBarNotificationRow"), "Switched engine");
  appState.setPolishWarning("Polish failed");
  EXPECT_EQ(rowText(window, "menuBarNotificationRow"), "<none>");
  EXPECT_EQ(rowText(window, "menuBarPolishWarningRow"), "Polish failed");

  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("settingsButton")),
                    Qt::LeftButton);
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("checkForUpdatesButton")),
                    Qt::LeftButton);
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("quitButton")), Qt::LeftButton);
  // Each button was clicked once, so a count of exactly one per action also shows that no button
  // triggers another's.
  EXPECT_EQ(settingsOpened, 1);
  EXPECT_EQ(updateChecks, 1);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("checkForUpdatesButton"))->text(),
            QString::fromUtf8("Check for Updates…"));
}

TEST_F(MenuBar, CheckForUpdatesShowsTheVersionAndWhereUpdatesComeFrom) {
  UpdateCheckWindow* window = UpdateCheckWindow::present({"1.2.3", "45"});
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  // The first value is shown as the version and the second in parentheses behind it.
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("installedVersion"))->text(),
            "Vocalquill v1.2.3 (45)");
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("updatesSource"))->text(),
            QString::fromUtf8(MenuBarView::kUpdatesSource));
  // Asked again: the same window, brought forward.
  EXPECT_EQ(UpdateCheckWindow::present({"1.2.3", "45"}), window);
  // Closed by hand so that it does not stay visible during the tests that follow.
  window->close();
}

TEST_F(MenuBar, CheckForUpdatesDefaultsToTheUpdater) {
  // Built without the three actions, so the view has to fall back on its own behavior.
  MenuBarView v(appState, updater, pasteboard);
  v.checkForUpdates();  // reaches the controller without an injected action
  // With no quit action given, quit is expected to return false.
  EXPECT_FALSE(v.quit());
}

// Closed, it hides while the application runs on; a later start of the application brings it
// back (tested with the real program under Xvfb).
TEST_F(MenuBar, WithoutATrayTheWindowSaysSoAndHowToBringItBack) {
  MenuBarTray tray(view());  // the offscreen platform has no tray
  // The rest holds only where no tray exists, so on a platform that has one the test stops here.
  ASSERT_FALSE(MenuBarTray::trayAvailable());
  tray.show();
  MenuBarWidget* window = tray.window();
  EXPECT_TRUE(window->isVisible());
  auto* notice = window->findChild<QLabel*>(QStringLiteral("menuBarNoTrayNotice"));
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), QString::fromUtf8(MenuBarTray::kNoTrayMessage));
  EXPECT_TRUE(notice->text().contains("start Vocalquill again to bring it back"));
  // The same pointer is used after closing, so closing may only hide the window. If it were
  // deleted on close, the checks below would read freed memory.
  window->close();
  EXPECT_FALSE(window->isVisible());
  tray.show();
  EXPECT_TRUE(window->isVisible());
}

// Under a top panel, an icon at x 1800 would put the right edge at 1800 + 260 = 2060, so the popup
// moves left to 1920 - 260 = 1660 and starts below the icon at 24. At the bottom, 1080 + 300
// leaves the screen, so it goes above: 1056 - 300 = 756. The cursor at 5, 5 counts only when the
// icon's rectangle is empty.
TEST(MenuBarPopup, PlacedAtTheIconOrCursorAndKeptOnScreen) {
  const QRect screen(0, 0, 1920, 1080);
  const QSize size(260, 300);
  // A top panel: under the icon.
  EXPECT_EQ(popupPosition(QRect(1800, 0, 24, 24), {5, 5}, size, screen), QPoint(1660, 24));
  // A bottom panel: above the icon.
  EXPECT_EQ(popupPosition(QRect(100, 1056, 24, 24), {5, 5}, size, screen), QPoint(100, 756));
  // Unknown icon place: at the cursor.
  EXPECT_EQ(popupPosition(QRect(), {500, 400}, size, screen), QPoint(500, 400));
}
