/*
 * Shows the dictation overlay and the polish badge next to an ordinary active window and checks
 * that neither takes the focus from it. UserWindow stands for the application being typed into;
 * each test creates it first and checks the active window again after the panel has appeared and
 * gone. The panels get a factory for their widget, through which the test keeps a plain pointer to
 * look inside, and a ManualQueue in place of real time.
 */
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Views/dictation_overlay_widget.hpp"
#include "Vocalquill/Views/polish_badge_widget.hpp"
#include "Vocalquill/Views/qt_screens.hpp"

namespace vqapp {
namespace {

// Has to be called before a test creates its first widget. The instance is made on the first call
// and shared by later ones.
QApplication& app() {
  static int argc = 1;
  static char name[] = "test_panel_widgets";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = new QApplication(argc, argv);  // lives for the process
  return *instance;
}

// The application the user is typing into: a focused text field in an active window.
struct UserWindow {
  UserWindow() {
    window.resize(300, 100);
    window.show();
    window.activateWindow();
    field.setFocus();
    // Waits until the window is really active; otherwise the later checks could not tell a stolen
    // focus from one that never arrived.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  QWidget window;
  // Declared after the window so that it is destroyed first and leaves its parent. In the other
  // order the window would try to delete a member as its child.
  QLineEdit field{&window};
};

TEST(PanelWidgets, OverlayNeverTakesTheFocus) {
  app();
  UserWindow user;
  auto appState = std::make_shared<AppState>();
  auto main = std::make_shared<testing::ManualQueue>();
  DictationOverlayWidget* widget = nullptr;
  DictationOverlayPanel panel(appState, std::make_shared<testing::MemoryDefaults>(), main,
                              std::make_shared<QtScreens>(), [&](DictationOverlayContent& content) {
                                auto w = std::make_unique<DictationOverlayWidget>(content);
                                // Ownership moves to the panel with the return value; this pointer
                                // is only for looking at the widget while the panel keeps it.
                                widget = w.get();
                                return w;
                              });
  panel.show({});
  QCoreApplication::processEvents();
  ASSERT_TRUE(widget);
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(widget->size(), QSize(180, 36));
  EXPECT_TRUE(widget->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(widget->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(QApplication::activeWindow(), &user.window);
  EXPECT_TRUE(user.field.hasFocus());

  appState->setSessionState(SessionState::streaming);
  // Moves the queue's clock by three seconds without waiting, which is what makes the label read
  // exactly 00:03.
  main->advance(std::chrono::seconds(3));
  EXPECT_EQ(widget->statusLabel()->text(), QString("錄音中"));
  EXPECT_EQ(widget->elapsedLabel()->text(), QString("00:03"));
  EXPECT_FALSE(widget->elapsedLabel()->isHidden());
  appState->setSessionState(SessionState::idle);
  EXPECT_TRUE(widget->elapsedLabel()->isHidden());

  panel.dismiss();
  // Polls for up to two seconds, so the overlay need not be hidden the moment dismiss returns.
  QTRY_VERIFY_WITH_TIMEOUT(!widget->isVisible(), 2000);
  EXPECT_EQ(QApplication::activeWindow(), &user.window);
}

TEST(PanelWidgets, BadgeNeverTakesTheFocusAndReportsClicks) {
  app();
  UserWindow user;
  auto main = std::make_shared<testing::ManualQueue>();
  PolishBadgeWidget* widget = nullptr;
  PolishLogoPanel badge(main, [&] {
    auto w = std::make_unique<PolishBadgeWidget>();
    widget = w.get();
    return w;
  });
  int taps = 0;
  badge.onTapped = [&] { ++taps; };
  badge.show({400, 300});
  QCoreApplication::processEvents();
  ASSERT_TRUE(widget);
  EXPECT_TRUE(widget->isVisible());
  // For the point 400, 300 the badge's corner is expected 40 to the left and 16 below.
  EXPECT_EQ(widget->pos(), QPoint(360, 316));
  EXPECT_EQ(widget->label()->text(), QString("✦ Polish"));
  EXPECT_EQ(QApplication::activeWindow(), &user.window);
  EXPECT_TRUE(user.field.hasFocus());

  badge.showError("潤飾失敗", {400, 300});
  EXPECT_EQ(widget->label()->text(), QString("⚠ 潤飾失敗"));
  EXPECT_GT(widget->background().redF(), 0.5);

  // Clicks while the error is showing: the badge must still report the tap, once, and then hide.
  QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(60, 16));
  EXPECT_EQ(taps, 1);
  EXPECT_FALSE(widget->isVisible());
  EXPECT_EQ(QApplication::activeWindow(), &user.window);
}

}  // namespace
}  // namespace vqapp
