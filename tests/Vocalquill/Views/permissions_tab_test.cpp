#include "Vocalquill/Views/permissions_tab.hpp"

#include <gtest/gtest.h>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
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
    EXPECT_EQ(PermissionsTab::statusText(status), c.text) << c.raw;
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
  std::shared_ptr<PermissionsTab> tab_ = PermissionsTab::make({main_, permissions_, ax_, opener_});
};

TEST_F(PermissionsTabTest, RequestThenRefreshWithoutAnotherPress) {
  permissions_->microphone = AuthorizationStatus::notDetermined;
  tab_->refresh();
  tab_->handleMicrophoneButton();
  EXPECT_EQ(permissions_->microphoneRequests, 1);
  EXPECT_TRUE(opener_->opened.empty());
  EXPECT_EQ(tab_->micStatus(), AuthorizationStatus::notDetermined);
  main_->runPending();
  EXPECT_EQ(tab_->micStatus(), AuthorizationStatus::authorized);
}

TEST_F(PermissionsTabTest, DeniedAndUntrustedOpenTheirPages) {
  permissions_->microphone = AuthorizationStatus::denied;
  permissions_->speech = AuthorizationStatus::restricted;
  ax_->trusted = false;
  tab_->refresh();
  EXPECT_TRUE(tab_->showsAccessibilityHint());
  tab_->handleMicrophoneButton();
  tab_->handleSpeechRecognitionButton();
  tab_->handleAccessibilityButton();
  EXPECT_EQ(ax_->trustRequests, 1);
  const std::string prefix(PermissionsTab::kSettingsURLPrefix);
  std::vector<std::string> expected = {prefix + "Privacy_Microphone",
                                       prefix + "Privacy_SpeechRecognition",
                                       prefix + "Privacy_Accessibility"};
  EXPECT_EQ(opener_->opened, expected);
  ax_->trusted = true;
  tab_->refresh();  // as on the application becoming active
  EXPECT_FALSE(tab_->showsAccessibilityHint());
}

}  // namespace
}  // namespace vqapp
