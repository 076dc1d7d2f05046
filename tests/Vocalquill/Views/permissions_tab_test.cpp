/*
 * Checks what the permissions tab shows and does, against scripted doubles for the permission
 * layer, the accessibility switch and the URL opener. A test sets a double to some state, calls
 * refresh() so that the tab reads it, presses a button through its handler, then reads back the
 * tab's rows and hints and what the doubles recorded. Results that arrive later wait on a manual
 * main queue until runPending(), so the tab can be looked at both before and after they land.
 */
#include "Vocalquill/Views/permissions_tab.hpp"

#include <gtest/gtest.h>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/Testing/recording_url_opener.hpp"
#include "Vocalquill/Platform/Testing/scripted_accessibility.hpp"
#include "Vocalquill/Platform/Testing/scripted_permissions.hpp"

namespace vqapp {
namespace {

TEST(PermissionsTabTexts, StatusToTextAndButton) {
  struct Case {
    int raw;
    std::string_view text;
    std::string_view button;
  };
  // The layer's numbering: 0 not determined, 1 denied, 2 restricted, 3 authorized.
  const Case cases[] = {
      {0, "Not requested", "Request Access"},
      {1, "Denied — open Settings", "Open Settings"},
      {2, "Restricted — open Settings", "Open Settings"},
      {3, "Granted", ""},
      {7, "Unknown", "Open Settings"},
  };
  for (const auto& c : cases) {
    auto status = static_cast<AuthorizationStatus>(c.raw);
    // Raw value 7 lies outside the four known statuses. It still gets a text and a button title,
    // so a status the tab does not know leaves neither the row blank nor the user without a way
    // on.
    EXPECT_EQ(PermissionsTab::statusText(status), c.text) << c.raw;
    // Of these five values only 3 gives an empty title: once access is granted there is nothing
    // left to press.
    EXPECT_EQ(PermissionsTab::buttonTitle(status), c.button) << c.raw;
  }
  EXPECT_EQ(PermissionsTab::accessibilityText(false), "Not granted");
}

class PermissionsTabTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::ManualQueue> main_ = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<testing::ScriptedPermissions> permissions_ =
      std::make_shared<testing::ScriptedPermissions>();
  std::shared_ptr<testing::ScriptedAccessibility> ax_ =
      std::make_shared<testing::ScriptedAccessibility>();
  std::shared_ptr<testing::RecordingUrlOpener> opener_ =
      std::make_shared<testing::RecordingUrlOpener>();
  // Must stay the last member: members are initialised in declaration order, and make() is handed
  // the four doubles above. gtest builds the fixture anew for each test, so no recorded call or
  // queued task carries over.
  std::shared_ptr<PermissionsTab> tab_ = PermissionsTab::make({main_, permissions_, ax_, opener_});
};

TEST_F(PermissionsTabTest, RequestThenRefreshWithoutAnotherPress) {
  permissions_->microphone = AuthorizationStatus::notDetermined;
  tab_->refresh();
  tab_->handleMicrophoneButton();
  // While the status is not determined the button asks the permission layer, and no settings page
  // is opened.
  EXPECT_EQ(permissions_->microphoneRequests, 1);
  EXPECT_TRUE(opener_->opened.empty());
  // The answer still waits on the main queue, so the tab keeps the old status. Running the queue
  // brings in the new one without a second refresh() from the test.
  EXPECT_EQ(tab_->micStatus(), AuthorizationStatus::notDetermined);
  main_->runPending();
  EXPECT_EQ(tab_->micStatus(), AuthorizationStatus::authorized);
}

TEST_F(PermissionsTabTest, DeniedStatusesOpenTheirPages) {
  permissions_->microphone = AuthorizationStatus::denied;
  permissions_->speech = AuthorizationStatus::restricted;
  tab_->refresh();
  tab_->handleMicrophoneButton();
  tab_->handleSpeechRecognitionButton();
  const std::string prefix(PermissionsTab::kSettingsURLPrefix);
  std::vector<std::string> expected = {prefix + "Privacy_Microphone",
                                       prefix + "Privacy_SpeechRecognition"};
  // Comparing whole vectors checks order and count as well: each press opens exactly one page, the
  // common prefix followed by the name of that permission.
  EXPECT_EQ(opener_->opened, expected);
}

// Accessibility has no settings page on this desktop: the button asks the desktop to turn it
// on, and the row and hint show what came of that.
TEST_F(PermissionsTabTest, AccessibilityButtonAsksTheDesktopAndShowsTheOutcome) {
  struct Case {
    std::optional<std::string> refusal;
    bool trustedAfter;
    std::string logLine;
  };
  const Case cases[] = {
      {std::nullopt, true,
       "permissions: asked the accessibility bus to enable accessibility: enabled"},
      {std::string("no accessibility bus service (at-spi2-core) on the session bus"), false,
       "permissions: asked the accessibility bus to enable accessibility: refused (no "
       "accessibility bus service (at-spi2-core) on the session bus)"},
  };
  for (const auto& c : cases) {
    testing::ScopedMemoryLog log;
    // Each case has its own switch, opener and tab, so trustRequests and opened start from
    // nothing. main_ and permissions_ are shared by both cases.
    auto ax = std::make_shared<testing::ScriptedAccessibility>();
    auto opener = std::make_shared<testing::RecordingUrlOpener>();
    auto tab = PermissionsTab::make({main_, permissions_, ax, opener});
    ax->trusted = false;
    ax->refusal = c.refusal;
    // The double's field was assigned directly, so the tab takes the new value in through this
    // call.
    tab->refresh();
    EXPECT_EQ(tab->accessibilityHint(), PermissionsTab::kAccessibilityHint);

    tab->handleAccessibilityButton();
    EXPECT_EQ(ax->trustRequests, 1);
    // Read before main_ runs: the handler itself has to bring the row up to date, since a refresh
    // left on the queue would come too late for this check.
    EXPECT_EQ(tab->axTrusted(), c.trustedAfter) << "the row shows the new state at once";
    // The 0 is the state from before the request, and it is logged as such even in the case where
    // the request then succeeds.
    EXPECT_TRUE(log->anyContains("permissions: accessibility button tapped — prior trusted 0"));
    EXPECT_TRUE(log->anyContains(c.logLine)) << c.logLine;
    EXPECT_FALSE(log->anyContains("prompted"));
    EXPECT_TRUE(opener->opened.empty());
    if (c.trustedAfter) {
      // What it cannot reach: the applications that were open before.
      EXPECT_EQ(tab->accessibilityHint(), PermissionsTab::kAccessibilityRestartHint);
      EXPECT_EQ(tab->accessibilityRow().hint, PermissionsTab::kAccessibilityRestartHint);
    } else {
      const std::string hint = tab->accessibilityHint();
      // The hint after a refusal joins the reason the bus gave with a fixed text, so both parts
      // are searched for instead of comparing the whole.
      EXPECT_NE(hint.find(*c.refusal), std::string::npos) << hint;
      EXPECT_NE(hint.find(PermissionsTab::kAccessibilityRefusedHint), std::string::npos) << hint;
    }
    // main_ outlives this case's tab, so whatever the case queued is run now and the next case
    // starts with an empty queue.
    main_->runPending();
  }
}

// Where the microphone is no permission and there is no system speech recognition (Linux),
// the rows say what holds there instead of offering a permission that does not exist.
TEST_F(PermissionsTabTest, OnLinuxTheRowsSayWhatHoldsThere) {
  using Mark = PermissionsTab::Row::Mark;
  permissions_->linuxMeanings = true;
  for (bool soundSettings : {true, false}) {
    SCOPED_TRACE(soundSettings ? "with sound settings" : "without sound settings");
    opener_->hasSoundSettings = soundSettings;
    // Both passes share the opener. Without this, the entry from the first pass would still be
    // there when the second expects none.
    opener_->opened.clear();
    permissions_->microphone = AuthorizationStatus::denied;
    tab_->refresh();
    const auto mic = tab_->microphoneRow();
    EXPECT_EQ(mic.mark, Mark::notGranted);
    EXPECT_EQ(mic.text, PermissionsTab::kNoInputDeviceText);
    EXPECT_EQ(mic.hint, PermissionsTab::kNoInputDeviceHint);
    // The button is there only where it leads somewhere.
    EXPECT_EQ(mic.button, soundSettings ? "Open Settings" : "");
    // Pressed in both passes, even when the button has no title; the handler must then open
    // nothing by itself.
    tab_->handleMicrophoneButton();
    EXPECT_EQ(opener_->opened, soundSettings ? std::vector<std::string>{"sound-settings"}
                                             : std::vector<std::string>{});
    // A denied microphone here means a missing input device, so a press must not turn into a
    // permission request.
    EXPECT_EQ(permissions_->microphoneRequests, 0);
  }
  permissions_->microphone = AuthorizationStatus::authorized;
  tab_->refresh();
  EXPECT_EQ(tab_->microphoneRow().mark, Mark::granted);
  EXPECT_EQ(tab_->microphoneRow().button, "");

  const auto speech = tab_->speechRecognitionRow();
  // Neither granted nor missing: the row carries no mark, because there is nothing the user could
  // grant.
  EXPECT_EQ(speech.mark, Mark::none);
  EXPECT_EQ(speech.text, PermissionsTab::kSpeechRecognitionUnusedText);
  EXPECT_EQ(speech.button, "");

  ax_->trusted = false;
  tab_->refresh();
  const auto ax = tab_->accessibilityRow();
  EXPECT_EQ(ax.mark, Mark::notGranted);
  EXPECT_EQ(ax.button, "Turn On");
  EXPECT_NE(ax.hint.find("Select-and-polish needs accessibility"), std::string::npos) << ax.hint;
}

TEST_F(PermissionsTabTest, FollowsTheAccessibilitySwitchByItself) {
  ax_->trusted = false;
  tab_->refresh();
  int renders = 0;
  auto subscription = tab_->observe([&] { ++renders; });
  ax_->setTrusted(true);
  // The notice only queues a refresh, so until main_ runs the tab keeps the old value.
  EXPECT_FALSE(tab_->axTrusted()) << "refreshed on the main queue, not in the notice";
  main_->runPending();
  EXPECT_TRUE(tab_->axTrusted());
  // One switch leads to one render. The count is read before the second switch, which adds its
  // own.
  EXPECT_EQ(renders, 1);
  ax_->setTrusted(false);
  main_->runPending();
  EXPECT_FALSE(tab_->axTrusted());
  EXPECT_EQ(tab_->accessibilityHint(), PermissionsTab::kAccessibilityHint);
}

}  // namespace
}  // namespace vqapp
