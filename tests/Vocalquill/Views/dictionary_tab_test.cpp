/*
 * Drives the dictionary tab through scans whose timing the test controls: the work waits on two
 * hand-run queues and the settings live in memory. A scripted scan function writes a real JSON
 * file into a directory of the test's own, and the tab reads its terms back from that file. A scan
 * finishes only once worker_ and then main_ have been run, in that order. The last two tests build
 * a scanner without the scripted function, so that their scans reach the real core.
 */
#include "Vocalquill/Views/dictionary_tab.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"

namespace vqapp {
namespace {

// The scan function, the path function and the tab's callback all capture this, so the queues may
// run their work only while the fixture is alive. Work runs only where a test body calls
// runPending.
class DictionaryTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes that run side by side out of each
    // other's files. Clearing the directory first also drops what an aborted run with the same id
    // left behind.
    dir_ = std::filesystem::temp_directory_path() /
           ("vq_dict_tab_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    scanner_ = DictionaryScanner::make(
        main_, worker_, [this](const std::string& folder, const std::string&) -> ScanOutcome {
          ++scans_;
          // A string in the outcome means failure. Returning before writeEntries leaves an earlier
          // dictionary file as it was, yet the call still counts in scans_.
          if (folder == "/gone") return std::string("Scan error: no such folder");
          writeEntries(nextEntries_);
          // The file count is fixed at 12, while the term count follows nextEntries_, so the
          // default run reports 12 files and 34 terms.
          return FfiScanResult{12, static_cast<std::uint32_t>(nextEntries_), dictFile().string()};
        });
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dictFile() const { return dir_ / "dict.json"; }
  // Writes n terms named t0 to t(n-1), each with its index as count. The unnamed stream closes at
  // the end of its statement, so the file is complete before anyone reads it.
  void writeEntries(int n) {
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < n; ++i) {
      entries.push_back({{"term", "t" + std::to_string(i)}, {"source", "a.md"}, {"count", i}});
    }
    std::ofstream(dictFile()) << nlohmann::json{{"entries", entries}}.dump();
  }
  // Each call builds a new tab on the same settings and scanner, which is how the tests imitate a
  // window that is closed and opened again.
  std::shared_ptr<DictionaryTab> makeTab() {
    return DictionaryTab::make({defaults_, scanner_, [this] { return dictFile(); }},
                               [this] { ++scanned_; });
  }

  std::filesystem::path dir_;
  std::shared_ptr<testing::ManualQueue> main_ = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<testing::ManualQueue> worker_ = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<testing::MemoryDefaults> defaults_ = std::make_shared<testing::MemoryDefaults>();
  std::shared_ptr<DictionaryScanner> scanner_;
  int scans_ = 0;
  int scanned_ = 0;
  int nextEntries_ = 34;
};

TEST_F(DictionaryTabTest, AFolderThatCannotBeStoredIsNotShown) {
  defaults_->set("markdownFolderPath", std::string("/notes"));
  auto tab = makeTab();
  // Writes start to fail only after "/notes" is stored, so the refused write is the one made by
  // chooseFolder.
  defaults_->failWrites = "No space left on device";
  tab->chooseFolder("/elsewhere");
  EXPECT_EQ(tab->folderPath(), "/notes");
}

TEST_F(DictionaryTabTest, ParsesTheDictionaryFile) {
  struct Case {
    std::optional<std::string> content;
    std::vector<ScannedTerm> rows;
  };
  // A document that is not valid as a whole gives no rows, while a bad entry is skipped alone. Of
  // the seven entries in the long case, two survive: 2.0 counts as the whole number 2, but 2.5, -1
  // and 4294967296 (one above the 32-bit unsigned maximum) do not. A zero byte with more text
  // after a good document, or 100,000 nested arrays beside a good entry, empties the result. The
  // length 16 is spelled out because the literal begins with that zero byte.
  const Case cases[] = {
      {std::nullopt, {}},
      {"not json", {}},
      {"[1,2]", {}},
      {R"({"entries": {}})", {}},
      {R"({"entries": [1]})", {}},
      {R"({"entries": [{"term":"a","source":"x.md","count":3},
                       {"term":"neg","source":"x","count":-1},
                       {"term":"frac","source":"x","count":2.5},
                       {"term":"nosrc","count":1},
                       {"term":"big","source":"x","count":4294967296},
                       {"term":5,"source":"x","count":1},
                       {"term":"two","source":"y.md","count":2.0,"extra":true}]})",
       {{"a", "x.md", 3}, {"two", "y.md", 2}}},
      {std::string(R"({"entries": [{"term":"a","source":"x.md","count":3}]})") +
           std::string("\0{\"entries\": []}", 16),
       {}},
      {R"({"entries": [{"term":"a","source":"x.md","count":3}], "deep": )" +
           std::string(100'000, '[') + std::string(100'000, ']') + "}",
       {}},
  };
  for (const auto& c : cases) {
    // Without this the first case, which writes no file, could not stand for a missing one.
    std::filesystem::remove(dictFile());
    if (c.content) std::ofstream(dictFile()) << *c.content;
    EXPECT_EQ(readScannedTerms(dictFile()), c.rows) << c.content.value_or("(missing)");
  }
}

TEST_F(DictionaryTabTest, ShowsTheFirstHundredTermsAndHowManyMore) {
  // 250 terms exceed the limit of 100 by 150. The second round, with exactly 100, checks the
  // boundary, where no "more" text may appear; calling appear again is what reads the new file.
  writeEntries(250);
  auto tab = makeTab();
  tab->appear();
  EXPECT_EQ(tab->sectionTitle(), "Scanned Terms (250)");
  EXPECT_EQ(tab->shownTerms().size(), 100u);
  EXPECT_EQ(tab->moreText(), "… and 150 more");
  EXPECT_EQ(DictionaryTab::countText(7), "×7");
  writeEntries(100);
  tab->appear();
  EXPECT_FALSE(tab->moreText());
}

TEST_F(DictionaryTabTest, ScanShowsOutcomeLoadsTermsAndNotifiesOnce) {
  auto tab = makeTab();
  EXPECT_EQ(tab->folderText(), "No folder selected");
  EXPECT_FALSE(tab->showsScanButton());
  tab->chooseFolder("/notes");
  EXPECT_EQ(defaults_->string("markdownFolderPath"), "/notes");
  tab->scanNow();
  EXPECT_EQ(tab->scanButtonTitle(), "Scanning…");
  tab->scanNow();             // disabled meanwhile
  auto reopened = makeTab();  // the window built again during the scan
  // The new tab knows of the running scan because both tabs share one scanner, and its own scanNow
  // is therefore ignored.
  EXPECT_TRUE(reopened->scanning());
  reopened->scanNow();
  // The scan itself runs on the worker queue; its outcome reaches the tabs when the main queue
  // runs.
  worker_->runPending();
  main_->runPending();
  EXPECT_EQ(scans_, 1);
  // Both tabs show the outcome, but the callback that each was given fires once in total, not once
  // per tab.
  EXPECT_EQ(scanned_, 1);
  for (const auto& t : {tab, reopened}) {
    EXPECT_EQ(t->scanMessage(), "✓ Scanned 12 files, 34 terms extracted");
    EXPECT_EQ(t->sectionTitle(), "Scanned Terms (34)");
    EXPECT_EQ(t->scanButtonTitle(), "Scan Now");
  }
}

TEST_F(DictionaryTabTest, ScanOutlivesTheTabAndFailureKeepsTheList) {
  // Three old terms are on disk first, so the 34 found later prove that the scan replaced the
  // file.
  writeEntries(3);
  {
    auto tab = makeTab();
    tab->chooseFolder("/notes");
    tab->scanNow();
  }
  // The tab is already gone here, but the scan it started still completes and still notifies.
  worker_->runPending();
  main_->runPending();
  EXPECT_EQ(scanned_, 1);

  auto tab = makeTab();
  tab->appear();
  ASSERT_EQ(tab->scannedTerms().size(), 34u);
  tab->chooseFolder("/gone");
  tab->scanNow();
  worker_->runPending();
  main_->runPending();
  EXPECT_EQ(tab->scanMessage(), "Error: Scan error: no such folder");
  EXPECT_FALSE(DictionaryTab::isSuccessMessage(*tab->scanMessage()));
  // A failed scan leaves the terms on show, and scanned_ stays at 1 because only success notifies.
  EXPECT_EQ(tab->scannedTerms().size(), 34u);
  EXPECT_EQ(scanned_, 1);
}

TEST_F(DictionaryTabTest, RealCoreScanOfAMissingFolderDescribesTheError) {
  auto scanner = DictionaryScanner::make(main_, worker_);
  auto tab = DictionaryTab::make({defaults_, scanner, [this] { return dictFile(); }}, {});
  tab->chooseFolder((dir_ / "deleted").string());
  tab->scanNow();
  worker_->runPending();
  main_->runPending();
  ASSERT_TRUE(tab->scanMessage());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(tab->scanMessage()->rfind("Error: ", 0), 0u);
  EXPECT_NE(tab->scanMessage()->find("Scan error: "), std::string::npos) << *tab->scanMessage();
}

// Linux names are bytes; the scan's message names the note as text, through the real binding.
TEST_F(DictionaryTabTest, RealCoreScanShowsANameThatIsNotUtf8AsText) {
  const auto notes = dir_ / "notes";
  std::filesystem::create_directories(notes);
  std::ofstream(notes / "good.md") << "# Fine\n";
  // The link points to a name that does not exist, so reading it fails whatever rights the user
  // has. The bytes FF and FE can occur nowhere in UTF-8, and each becomes one U+FFFD in the
  // expected message.
  std::filesystem::create_symlink("gone", notes / "\xFF\xFE.md");
  auto scanner = DictionaryScanner::make(main_, worker_);
  auto tab = DictionaryTab::make({defaults_, scanner, [this] { return dictFile(); }}, {});
  tab->chooseFolder(notes.string());
  tab->scanNow();
  worker_->runPending();
  main_->runPending();
  EXPECT_EQ(tab->scanMessage(), "Error: FfiScanError.ScanFailed(message: \"Read error " +
                                    notes.string() +
                                    "/\uFFFD\uFFFD.md: No such file or directory\")");
  // One unreadable note fails the whole scan: good.md could be read, yet no dictionary appears.
  EXPECT_FALSE(std::filesystem::exists(dictFile()));
}

}  // namespace
}  // namespace vqapp
