#include <gtest/gtest.h>

#include "Vocalquill/App/unreadable_files.hpp"
#include "Vocalquill/App/vocalquill_app.hpp"
#include "Vocalquill/Platform/Common/paths.hpp"
#include "tests/Vocalquill/App/coordinator_fixture.hpp"
#include "tests/support/temp_dir.hpp"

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

// Files of ours that could not be read are told at start, where the user looks and in the log:
// the settings file (the store began on defaults) and the dictionary (no terms are used). Each
// notice names the file, what was wrong and where, and where its bytes are now.
TEST_F(AppStartupTest, FilesOfOursThatCouldNotBeReadAreToldAtStart) {
  vq::test::TempDir home;
  const auto settingsFile =
      home.write("config/settings.json", "{\n  \"provider\": \"claude\",\n}\n");
  const auto dictionaryFile = home.write("data/dict.json", "{\"version\": 1}}");
  auto store = std::make_shared<JsonFileDefaults>(settingsFile);
  env.defaults = store;
  env.dictionaryPath = [dictionaryFile] { return dictionaryFile; };
  ASSERT_TRUE(store->unreadableFile() && store->unreadableFile()->keptAs);
  const std::string keptSettings = store->unreadableFile()->keptAs->filename().string();

  VocalquillApp app(env);
  // The settings at once, before anything shows the defaults.
  ASSERT_EQ(app.appState()->fileNotices().size(), 1u);
  EXPECT_EQ(app.appState()->fileNotices()[0],
            "settings.json could not be read (line 3, column 1: unexpected '}'; expected string "
            "literal), so Vocalquill uses its default settings. The file was kept as " +
                keptSettings + " in " + Paths::shownPath(home / "config") +
                ": fix it there and rename it back to settings.json, and Vocalquill takes it up "
                "at once.");
  EXPECT_TRUE(logSink->anyContains("settings.json could not be read (line 3, column 1: "));
  EXPECT_TRUE(logSink->anyContains("kept as " + keptSettings));

  drain();
  ASSERT_EQ(app.appState()->fileNotices().size(), 2u);
  const std::string& dictionary = app.appState()->fileNotices()[1];
  EXPECT_EQ(dictionary.rfind("dict.json could not be read (line 1, column 15: unexpected '}'; "
                             "expected end of input), so no dictionary terms are used. The file "
                             "was kept as dict.json.unreadable-",
                             0),
            0u)
      << dictionary;
  EXPECT_FALSE(std::filesystem::exists(dictionaryFile));

  // Nothing later takes them away: they hold for the run.
  advance(2s);
  ASSERT_EQ(core->sessions.size(), 1u);
  EXPECT_EQ(app.appState()->fileNotices().size(), 2u);
}

// A file that was left where it was (it could not be read at all, or it is reached through a
// link): the notice says nothing is saved over it, and that it is taken up once it can be read.
TEST(UnreadableFileNotice, SaysWhatBecomesOfAFileLeftWhereItIs) {
  const struct {
    UnreadableFile file;
    OwnFile which;
    std::string notice;
  } cases[] = {
      {{"/srv/u/config/settings.json", "Permission denied", {}, {}},
       OwnFile::settings,
       "settings.json could not be read (Permission denied), so Vocalquill uses its default "
       "settings. The file is left as it is in /srv/u/config, and no change of a setting is saved "
       "over it; once it can be read, Vocalquill takes it up at once."},
      {{"/srv/u/data/dict.json", "it is a folder", {}, {}},
       OwnFile::dictionary,
       "dict.json could not be read (it is a folder), so no dictionary terms are used. The file "
       "is left as it is in /srv/u/data, and no scan is saved over it; once it can be read, "
       "Vocalquill takes it up at once."},
      {{"/srv/u/config/settings.json",
        "line 2, column 1: unexpected '}'",
        {},
        "/srv/u/dotfiles/vq/settings.json"},
       OwnFile::settings,
       "settings.json could not be read (line 2, column 1: unexpected '}'), so Vocalquill uses "
       "its default settings. The file it links to, /srv/u/dotfiles/vq/settings.json, is left as "
       "it is, and no change of a setting is saved over it; once it can be read, Vocalquill takes "
       "it up at once."},
  };
  for (const auto& c : cases) EXPECT_EQ(unreadableFileNotice(c.file, c.which), c.notice);
}

TEST(MenuBarImageTest, FollowsTheSessionState) {
  EXPECT_STREQ(VocalquillApp::systemImage(SessionState::idle), "mic");
  EXPECT_STREQ(VocalquillApp::systemImage(SessionState::streaming), "mic.fill");
  EXPECT_STREQ(VocalquillApp::systemImage(SessionState::tailPolish), "sparkles");
}

}  // namespace
}  // namespace vqapp::testing
