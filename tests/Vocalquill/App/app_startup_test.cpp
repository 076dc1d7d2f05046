#include <gtest/gtest.h>

#include <fstream>

#include "Vocalquill/App/unreadable_files.hpp"
#include "Vocalquill/App/vocalquill_app.hpp"
#include "Vocalquill/Platform/Common/paths.hpp"
#include "Vocalquill/Platform/Testing/manual_folder_watch.hpp"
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

// The user's files while the application runs: a settings file that was moved aside at start,
// fixed and put back, is taken up as soon as the watch hears of it: its notice goes, the session
// is rebuilt with the user's settings. Broken again by hand, it is moved aside again and a new
// notice names the new kept file. The dictionary follows the same way. A watch that hears of
// nothing new rebuilds nothing; a kept file the user removed takes its notice with it.
TEST_F(AppStartupTest, FilesChangedWhileTheAppRunsAreTakenUpAndTheirNoticesFollow) {
  vq::test::TempDir home;
  const auto settingsFile = home.write("config/settings.json",
                                       "{\n  \"provider\": \"claude\",\n  \"model\": \"c\",\n}\n");
  const auto dictionaryFile = home / "data" / "dict.json";
  std::filesystem::create_directories(dictionaryFile.parent_path());
  auto store = std::make_shared<JsonFileDefaults>(settingsFile);
  auto watch = std::make_shared<ManualFolderWatch>();
  env.defaults = store;
  env.folderWatch = watch;
  env.dictionaryPath = [dictionaryFile] { return dictionaryFile; };
  const auto kept = *store->unreadableFile()->keptAs;

  VocalquillApp app(env);
  advance(1500ms);
  ASSERT_EQ(core->sessions.size(), 1u);
  EXPECT_EQ(session().args.provider, "gemini");
  EXPECT_EQ(app.appState()->fileNotices().size(), 1u);
  EXPECT_EQ(watch->watchedFiles(),
            (std::vector<std::filesystem::path>{settingsFile, dictionaryFile}));

  // Fixed and renamed back.
  { std::ofstream(kept) << R"({"provider": "claude", "model": "c"})"; }
  std::filesystem::rename(kept, settingsFile);
  watch->notifyChanged();
  drain();
  EXPECT_TRUE(app.appState()->fileNotices().empty());
  ASSERT_EQ(core->sessions.size(), 2u);
  EXPECT_EQ(session().args.provider, "claude");
  EXPECT_EQ(session().args.model, "c");
  EXPECT_TRUE(logSink->anyContains("settings.json changed on disk; taken up"));

  // Heard again with nothing new: nothing rebuilt.
  watch->notifyChanged();
  drain();
  EXPECT_EQ(core->sessions.size(), 2u);

  // Broken by hand: moved aside again, said with the new kept file's name.
  { std::ofstream(settingsFile) << R"({"provider": "claude" "model": "c"})"; }
  watch->notifyChanged();
  drain();
  ASSERT_TRUE(store->unreadableFile() && store->unreadableFile()->keptAs);
  const auto keptAgain = *store->unreadableFile()->keptAs;
  ASSERT_EQ(app.appState()->fileNotices().size(), 1u);
  EXPECT_NE(app.appState()->fileNotices()[0].find("kept as " + keptAgain.filename().string()),
            std::string::npos)
      << app.appState()->fileNotices()[0];
  EXPECT_EQ(vq::test::read_file(keptAgain), R"({"provider": "claude" "model": "c"})");
  ASSERT_EQ(core->sessions.size(), 3u);
  EXPECT_EQ(session().args.provider, "gemini");

  // The dictionary: written broken by hand, then fixed and put back.
  { std::ofstream(dictionaryFile) << R"({"version": 1,})"; }
  watch->notifyChanged();
  drain();
  ASSERT_EQ(app.appState()->fileNotices().size(), 2u);
  EXPECT_EQ(app.appState()->fileNotices()[1].rfind("dict.json could not be read (", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dictionaryFile));
  EXPECT_EQ(core->sessions.size(), 4u);
  std::filesystem::path keptDictionary;
  for (const auto& entry : std::filesystem::directory_iterator(dictionaryFile.parent_path())) {
    keptDictionary = entry.path();
  }
  { std::ofstream(keptDictionary) << R"({"version": 1})"; }
  std::filesystem::rename(keptDictionary, dictionaryFile);
  watch->notifyChanged();
  drain();
  ASSERT_EQ(app.appState()->fileNotices().size(), 1u);
  EXPECT_EQ(app.appState()->fileNotices()[0].rfind("settings.json could not be read (", 0), 0u);
  EXPECT_EQ(core->sessions.size(), 5u);
  EXPECT_EQ(core->dictPaths.back(), dictionaryFile.string());

  // The kept settings removed by the user: nothing is left to tell of, nothing to rebuild.
  std::filesystem::remove(keptAgain);
  watch->notifyChanged();
  drain();
  EXPECT_TRUE(app.appState()->fileNotices().empty());
  EXPECT_EQ(core->sessions.size(), 5u);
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
