/*
 * Checks where Whisper models are kept on disk, how the manager derives each size's state from
 * those folders, and what is logged about them. Each test gets its own application folder and an
 * in-memory log, lays out model folders by hand, and then asks the static store functions or a
 * newly made manager; nothing is downloaded.
 */
#include "Vocalquill/Engines/whisper_model_store.hpp"

#include <gtest/gtest.h>

#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "tests/Vocalquill/Engines/model_fixtures.hpp"

namespace vqapp {
namespace {

namespace fs = std::filesystem;
using S = ModelDownloadState;

class WhisperStore : public ::testing::Test {
 protected:
  // The slash matters: owner and repository become two folder levels, as repoFolder() spells out.
  WhisperStore() { sources.whisperModelRepository = "owner/repo"; }
  fs::path repoFolder() const {
    return app.appFolder() / "LocalWhisper" / "models" / "owner" / "repo";
  }

  testing::ScopedAppFolder app;
  ModelSources sources = ModelSources::builtIn();
  testing::ScopedMemoryLog log;
};

TEST_F(WhisperStore, FoldersFollowTheHubLayoutWhetherOrNotTheyExist) {
  EXPECT_EQ(WhisperModelStore::downloadBase(), app.appFolder() / "LocalWhisper");
  EXPECT_EQ(WhisperModelStore::installDirectory(LocalWhisperModel::largeV3, sources),
            repoFolder() / "openai_whisper-large-v3");
  EXPECT_FALSE(fs::exists(WhisperModelStore::downloadBase()));
}

// The folder is made before the manager, which looks at the disk when it is created. It stays
// empty, so the folder alone makes a size count as ready, whatever it holds.
TEST_F(WhisperStore, ManagerReadsInstalledSizesAtCreation) {
  fs::create_directories(repoFolder() / "openai_whisper-base");
  LocalWhisperDownloadManager manager(sources);
  EXPECT_EQ(manager.state(LocalWhisperModel::base), S{S::ready{}});
  for (auto m : {LocalWhisperModel::tiny, LocalWhisperModel::small, LocalWhisperModel::medium,
                 LocalWhisperModel::largeV3}) {
    EXPECT_EQ(manager.state(m), S{S::notInstalled{}}) << rawValue(m);
  }
}

TEST_F(WhisperStore, DeleteRemovesTheFolderOrQuietlyRecordsItsAbsence) {
  app.temp().write("data/Vocalquill/LocalWhisper/models/owner/repo/openai_whisper-large-v3/a/b.bin",
                   "x");
  LocalWhisperDownloadManager manager(sources);
  EXPECT_EQ(manager.state(LocalWhisperModel::largeV3), S{S::ready{}});
  // A false result means that nothing went wrong. Deleting a size that was never installed gives
  // the same result below, but logs nothing.
  EXPECT_FALSE(manager.deleteModel(LocalWhisperModel::largeV3));
  EXPECT_FALSE(fs::exists(repoFolder() / "openai_whisper-large-v3"));
  EXPECT_EQ(manager.state(LocalWhisperModel::largeV3), S{S::notInstalled{}});
  EXPECT_TRUE(log->anyContains("LocalWhisper model deleted: large-v3"));

  log->clear();
  EXPECT_FALSE(manager.deleteModel(LocalWhisperModel::small));
  EXPECT_EQ(manager.state(LocalWhisperModel::small), S{S::notInstalled{}});
  EXPECT_TRUE(log->records().empty());
}

TEST_F(WhisperStore, ModelInfoAddsRegularFilesAtAnyDepth) {
  auto folder = repoFolder() / "openai_whisper-base";
  app.temp().write("data/Vocalquill/LocalWhisper/models/owner/repo/openai_whisper-base/x/a",
                   std::string(100, 'a'));
  app.temp().write("data/Vocalquill/LocalWhisper/models/owner/repo/openai_whisper-base/x/b",
                   std::string(200, 'b'));
  app.temp().write("data/Vocalquill/LocalWhisper/models/owner/repo/openai_whisper-base/y/c",
                   std::string(300, 'c'));
  fs::create_symlink(folder / "y" / "c", folder / "link");  // links count nothing
  // 100 + 200 + 300 = 600 bytes; following the link to `c` would count its 300 twice and give 900.
  WhisperModelStore::logModelInfo(folder);
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{"localwhisper info: Model folder: " + folder.string(),
                                      "localwhisper info: Total model size: 600 bytes"}));
  log->clear();
  WhisperModelStore::logModelInfo(repoFolder() / "missing");
  EXPECT_TRUE(log->records().empty());
}

// Units step by 1000, not 1024, and larger ones show more decimals: 1234 is 1.234 KB and shows as
// 1 KB, while 3,094,000,000 is 3.094 GB and shows as 3.09 GB. Zero has a text of its own.
TEST(ByteCount, FileStyleDecimalUnits) {
  EXPECT_EQ(WhisperModelStore::formatByteCount(0), "Zero KB");
  EXPECT_EQ(WhisperModelStore::formatByteCount(600), "600 bytes");
  EXPECT_EQ(WhisperModelStore::formatByteCount(1234), "1 KB");
  EXPECT_EQ(WhisperModelStore::formatByteCount(145'200'000), "145.2 MB");
  EXPECT_EQ(WhisperModelStore::formatByteCount(3'094'000'000), "3.09 GB");
}

}  // namespace
}  // namespace vqapp
