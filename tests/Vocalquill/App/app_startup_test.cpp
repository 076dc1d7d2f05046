#include <gtest/gtest.h>

#include "Vocalquill/App/vocalquill_app.hpp"
#include "tests/Vocalquill/App/coordinator_fixture.hpp"

namespace vqapp::testing {
namespace {

using namespace std::chrono_literals;

class AppStartupTest : public ::testing::Test, public CoordinatorFixture {};

TEST_F(AppStartupTest, AsksForPermissionsAfterHalfASecondAndStartsOneSecondLater) {
  permissions->speech = AuthorizationStatus::denied;
  keys["gemini"] = "startup-key-CANARY";
  VocalquillApp app(env);
  EXPECT_TRUE(logSink->anyContains("App init"));
  advance(450ms);
  EXPECT_FALSE(logSink->anyContains("Requesting permissions..."));
  advance(50ms);
  EXPECT_TRUE(logSink->anyContains("Requesting permissions..."));
  EXPECT_TRUE(logSink->anyContains("Microphone: true"));
  EXPECT_TRUE(logSink->anyContains("Speech recognition status: 1"));
  EXPECT_FALSE(logSink->anyContains("Speech recognition granted"));
  EXPECT_TRUE(app.appState()->hasMicPermission());
  EXPECT_TRUE(core->sessions.empty());

  advance(950ms);
  EXPECT_TRUE(core->sessions.empty());
  advance(50ms);
  ASSERT_EQ(core->sessions.size(), 1u);
  EXPECT_TRUE(logSink->anyContains("Accessibility: true"));
  EXPECT_TRUE(logSink->anyContains("Session started, API key: true"));
  EXPECT_FALSE(logSink->anyContains("CANARY"));
  EXPECT_TRUE(app.appState()->hasApiKey());

  // Every settings closure rebuilds the session the same way.
  app.onApiKeyChanged(std::nullopt);
  drain();
  app.onApiKeyChanged(std::string("new"));
  drain();
  app.onDictionaryScanned();
  drain();
  EXPECT_EQ(core->sessions.size(), 4u);
}

TEST_F(AppStartupTest, UndecidedSpeechPermissionIsRequested) {
  permissions->speech = AuthorizationStatus::notDetermined;
  VocalquillApp app(env);
  advance(500ms);
  EXPECT_TRUE(logSink->anyContains("Speech recognition status: 0"));
  EXPECT_TRUE(logSink->anyContains("Speech recognition granted: 0"));
  advance(1s);  // the start, so no delayed step is left holding the queue
  EXPECT_EQ(core->sessions.size(), 1u);
}

TEST(MenuBarImageTest, FollowsTheSessionState) {
  EXPECT_STREQ(VocalquillApp::systemImage(SessionState::idle), "mic");
  EXPECT_STREQ(VocalquillApp::systemImage(SessionState::streaming), "mic.fill");
  EXPECT_STREQ(VocalquillApp::systemImage(SessionState::tailPolish), "sparkles");
}

}  // namespace
}  // namespace vqapp::testing
