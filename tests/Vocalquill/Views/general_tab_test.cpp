/*
 * Exercises the general tab: engine and model choice, voice detection sliders, custom terms,
 * launch at login and model downloads. Settings are held in memory, except in one test that edits
 * a real settings file, and model folders resolve below a directory of the test's own. Whisper
 * downloads use a scripted fetch function and advance only when worker_ and then main_ are run.
 * Tabs made by the fixture share its settings and download service, so a second tab sees what the
 * first one started, and restarts_ counts how often they ask for a session restart.
 */
#include "Vocalquill/Views/general_tab.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/scripted_speech.hpp"

namespace vqapp {
namespace {

// Counts every request, including a refused one, so tests can tell an ignored toggle from a failed
// call.
class FakeLoginItem final : public LoginItem {
 public:
  bool enabled = false;
  bool failRegister = false;
  int registers = 0;
  int unregisters = 0;
  bool isEnabled() override { return enabled; }
  std::optional<std::string> registerItem() override {
    ++registers;
    // Returned text means failure, and enabled keeps its old value; nullopt means success.
    if (failRegister) return "refused";
    enabled = true;
    return std::nullopt;
  }
  std::optional<std::string> unregisterItem() override {
    ++unregisters;
    enabled = false;
    return std::nullopt;
  }
};

class GeneralTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("vq_general_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    // The data folder is looked up through this variable, so it must be set before a test asks for
    // a model path. It holds for the whole process, and each fixture test sets it again to its own
    // root.
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
    whisper_ = WhisperDownloadService::make(
        main_, worker_, ModelSources::builtIn(),
        [this](const std::string& variant, const std::filesystem::path& folder,
               const WhisperDownloadService::Progress& p) -> std::optional<std::string> {
          ++fetches_;
          // Progress is reported before the outcome is decided, so even a failing fetch has been
          // almost complete, at 0.999.
          p(0.999);
          if (failFetch_) return "hub unreachable";
          // Writing the size name into one small file is enough for the service to treat the model
          // as fetched.
          std::ofstream(folder / "model.bin") << variant;
          return std::nullopt;
        });
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The tab takes whatever defaults_ holds at the time of the call, so a test that swaps the
  // settings must do so first. The null second dependency stands where the Sherpa download manager
  // would go, and by default there is no speech framework either.
  std::shared_ptr<GeneralTab> makeTab(std::shared_ptr<SpeechFramework> speech = nullptr) {
    return GeneralTab::make({defaults_, nullptr, std::make_shared<LocalWhisperDownloadManager>(),
                             whisper_, login_, std::move(speech)},
                            {}, [this] { ++restarts_; });
  }

  std::filesystem::path root_;
  std::shared_ptr<testing::ManualQueue> main_ = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<testing::ManualQueue> worker_ = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<testing::MemoryDefaults> defaults_ = std::make_shared<testing::MemoryDefaults>();
  std::shared_ptr<FakeLoginItem> login_ = std::make_shared<FakeLoginItem>();
  std::shared_ptr<WhisperDownloadService> whisper_;
  int restarts_ = 0;
  int fetches_ = 0;
  bool failFetch_ = false;
};

TEST_F(GeneralTabTest, RestartsOnlyOnUserChangesOfEngineOrWhisperSize) {
  auto tab = makeTab();
  // Loading the stored values on appear must not look like a user's change, hence the count of 0
  // before anything is set.
  tab->appear();
  EXPECT_EQ(restarts_, 0);
  tab->setSttProvider("LocalWhisper");
  EXPECT_EQ(restarts_, 1);
  tab->setWhisperModel("small");
  EXPECT_EQ(restarts_, 2);
  tab->setWhisperModel("small");  // no change
  // The Sherpa model, the voice detection engine and the custom terms leave the count at 2, as
  // does setting the same Whisper size again.
  tab->setSherpaModel(SherpaONNXModel::qwen3ASR_0_6B);
  tab->setVadEngine("ten_vad");
  tab->addCustomTerm();
  EXPECT_EQ(restarts_, 2);
}

TEST_F(GeneralTabTest, SherpaSelectionFollowsEngineAndStoresOnlyWhenPicked) {
  auto tab = makeTab();
  tab->setSttProvider("LocalWhisper");
  EXPECT_FALSE(tab->sherpaModel());
  tab->setSttProvider("Qwen3ASR");
  // With nothing stored, the engine's own model is shown, but this fallback is not written to the
  // settings.
  EXPECT_EQ(tab->sherpaModel(), SherpaONNXModel::qwen3ASR_0_6B);
  EXPECT_FALSE(defaults_->string("selectedSherpaModelID"));
  // This id belongs to the other Sherpa engine. While Qwen3ASR is chosen it does not count, and
  // the tab keeps showing the Qwen model; only the explicit pick below overwrites the id.
  defaults_->set("selectedSherpaModelID", "fun-asr-nano-2512");
  EXPECT_EQ(tab->sherpaModel(), SherpaONNXModel::qwen3ASR_0_6B);
  tab->setSherpaModel(SherpaONNXModel::qwen3ASR_0_6B);
  EXPECT_EQ(defaults_->string("selectedSherpaModelID"), "qwen3-asr-0.6b");

  // A cleared pick is stored even where none was: an absent id would mean the Qwen3-ASR model.
  defaults_->remove("selectedSherpaModelID");
  tab->setSherpaModel(std::nullopt);
  EXPECT_EQ(defaults_->string("selectedSherpaModelID"), "");
}

TEST_F(GeneralTabTest, FreshInstallationShowsTheLocalQwenEngineWithItsModel) {
  // Nothing is stored beforehand, so every value shown here is a default.
  auto tab = makeTab(makeLinuxSpeechFramework());
  EXPECT_EQ(tab->sttProvider(), "Qwen3ASR");
  EXPECT_EQ(tab->sherpaModel(), SherpaONNXModel::qwen3ASR_0_6B);
  EXPECT_TRUE(tab->showsVadSection());
  // Showing the defaults stores nothing.
  EXPECT_FALSE(defaults_->string("sttProvider"));
  EXPECT_FALSE(defaults_->string("selectedSherpaModelID"));
}

TEST_F(GeneralTabTest, SystemEnginesAreAvailableOnlyWhereTheSystemHasTheirRecogniser) {
  auto scripted = std::make_shared<testing::ScriptedSpeechFramework>();
  auto partial = std::make_shared<testing::ScriptedSpeechFramework>();
  // Only the transcriber is switched off, to show that the two system recognisers are judged
  // separately.
  partial->transcriberInstalled = false;
  struct Case {
    const char* name;
    std::shared_ptr<SpeechFramework> speech;
    bool transcriber;
    bool recognizer;
  };
  // The Linux framework and a null framework must give the same answers: neither system engine is
  // available. The three local engines are available in all four cases, since they do not depend
  // on the system.
  const Case cases[] = {
      {"Linux", makeLinuxSpeechFramework(), false, false},
      {"no speech layer", nullptr, false, false},
      {"both recognisers", scripted, true, true},
      {"no transcriber assets", partial, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tab = makeTab(c.speech);
    EXPECT_EQ(tab->engineAvailable("SpeechTranscriber"), c.transcriber);
    EXPECT_EQ(tab->engineAvailable("SFSpeechRecognizer"), c.recognizer);
    for (auto local : {"LocalWhisper", "Qwen3ASR", "FunASR"}) {
      EXPECT_TRUE(tab->engineAvailable(local)) << local;
    }
  }
}

// The row is computed from the state alone by a static function, so no fixture is needed.
TEST(GeneralTabStatus, RowForEveryDownloadState) {
  using S = ModelDownloadState;
  using C = GeneralTab::StatusRow::Colour;
  struct Case {
    S state;
    std::string text;
    C colour;
    std::string button;
  };
  // Percentages are cut, not rounded: 0.999 gives 99%, so an unfinished download does not claim
  // 100%. An empty button text means the row offers no action, which holds for the three working
  // states.
  const Case cases[] = {
      {{S::notInstalled{}}, "○ Not installed", C::normal, "Download"},
      {{S::downloading{0.999}}, "\u22EF Downloading 99%", C::normal, ""},
      {{S::downloading{0.0}}, "\u22EF Downloading 0%", C::normal, ""},
      {{S::verifying{}}, "\u22EF Verifying\u2026", C::normal, ""},
      {{S::extracting{0.5}}, "\u22EF Extracting 50%", C::normal, ""},
      {{S::ready{}}, "● Ready", C::green, "Delete"},
      {{S::failed{"disk full"}}, "⚠ disk full", C::red, "Retry"},
  };
  for (const auto& c : cases) {
    auto row = GeneralTab::statusRow(c.state);
    EXPECT_EQ(row.text, c.text);
    EXPECT_EQ(row.colour, c.colour) << c.text;
    EXPECT_EQ(row.button, c.button) << c.text;
  }
  EXPECT_EQ(GeneralTab::downloadingText(0.999), "Downloading… 99%");
}

// An installed model that failed to load is shown as failed, with the reason and the way out
// (delete, then download again), not as ready; it follows the coordinator's word both ways.
TEST_F(GeneralTabTest, AnInstalledModelThatFailedToLoadIsShownAsFailed) {
  // An empty folder named after the model id is enough for the manager to report the model as
  // ready; no model file is needed here.
  std::filesystem::create_directories(root_ / "Vocalquill/models/sherpa-onnx/fun-asr-nano-2512");
  SherpaONNXDownloadManager::Environment models;
  models.main = main_;
  // The tab gets a plain pointer to this object. Being declared before the tab, it is destroyed
  // after it.
  AppState appState;
  defaults_->set("sttProvider", std::string("FunASR"));
  auto tab = GeneralTab::make({defaults_, SherpaONNXDownloadManager::create(std::move(models)),
                               nullptr, whisper_, login_, nullptr, &appState},
                              {}, {});
  int renders = 0;
  // The counter is declared before the subscription, so it outlives the callback that refers to
  // it.
  auto subscription = tab->observe([&] { ++renders; });
  EXPECT_EQ(tab->sherpaStatus(SherpaONNXModel::funASR_Nano_2512).text, "● Ready");

  // The third value is the model id that decides which row is affected, and the fourth is the
  // reason shown there. The text "notice" does not appear in the row.
  appState.setDictationBlocker(DictationBlocker{DictationBlocker::Reason::speechModelFailed,
                                                "notice", "fun-asr-nano-2512",
                                                "model load failed: not a model"});
  // One change of the blocker causes one render, though the tab's own settings did not change.
  EXPECT_EQ(renders, 1);
  const auto row = tab->sherpaStatus(SherpaONNXModel::funASR_Nano_2512);
  EXPECT_EQ(row.text, "⚠ Failed to load: model load failed: not a model");
  EXPECT_EQ(row.colour, GeneralTab::StatusRow::Colour::red);
  EXPECT_EQ(row.button, "Delete");
  // Another model's failure says nothing about this one.
  EXPECT_EQ(tab->sherpaStatus(SherpaONNXModel::qwen3ASR_0_6B).text, "○ Not installed");
  // A Whisper size is looked up by the same kind of name, and "base" has no failure recorded.
  EXPECT_EQ(tab->loadFailure("base"), std::nullopt);

  // Clearing the blocker brings the row back to ready without any new download, because the folder
  // was there all along.
  appState.setDictationBlocker(std::nullopt);
  EXPECT_EQ(tab->sherpaStatus(SherpaONNXModel::funASR_Nano_2512).text, "● Ready");
}

TEST_F(GeneralTabTest, LinuxWordsForTheKeyAndTheDataFolder) {
  const char* home = std::getenv("HOME");
  // The value is copied before setenv runs, since changing the environment may invalidate the
  // pointer from getenv.
  const std::string savedHome = home != nullptr ? home : "";
  setenv("HOME", root_.c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
  // The home folder is root_ and the data folder is root_/share, so the part in front is shortened
  // to "~" and the line ends in "~/share/Vocalquill".
  EXPECT_EQ(GeneralTab::sizeLine(SherpaONNXModel::qwen3ASR_0_6B), "972 MB · ~/share/Vocalquill");
  EXPECT_EQ(std::string(GeneralTab::kHotkeyText).rfind("Right Super (hold = push-to-talk", 0), 0u);
  setenv("XDG_DATA_HOME", root_.c_str(), 1);
  // A variable that was not set at all is removed again, because an empty HOME is not the same as
  // none.
  if (home != nullptr) {
    setenv("HOME", savedHome.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

TEST_F(GeneralTabTest, VadResetWritesTheShownModelsValues) {
  struct Case {
    std::optional<std::string> engine;
    std::string prefix;
    std::array<double, 4> values;
  };
  // The two engines differ in the second value: the silence default is 0.3 for silero and 0.5 for
  // TEN. With "ten_vad" stored, the reset must therefore write 0.5 to tenVadMinSilence.
  const Case cases[] = {
      {std::nullopt, "silero", {0.5, 0.3, 0.25, 20}},
      {"silero", "silero", {0.5, 0.3, 0.25, 20}},
      {"ten_vad", "tenVad", {0.5, 0.5, 0.25, 20}},
      {"webrtc", "tenVad", {0.5, 0.5, 0.25, 20}},  // any other value shows the TEN keys
  };
  const std::array<std::string, 4> suffixes = {"Threshold", "MinSilence", "MinSpeech", "MaxSpeech"};
  for (const auto& c : cases) {
    // Fresh settings for each case keep values written under one engine from satisfying the checks
    // of the next. They must be in place before makeTab, which passes them to the tab.
    defaults_ = std::make_shared<testing::MemoryDefaults>();
    if (c.engine) defaults_->set("vadEngine", *c.engine);
    auto tab = makeTab();
    for (std::size_t i = 0; i < 4; ++i) {
      // Moving each slider to its maximum first stores a value under its key, so the reset has
      // something to replace.
      tab->setVadValue(GeneralTab::kVadRows[i], tab->vadSetting(GeneralTab::kVadRows[i]).max);
    }
    tab->resetVadDefaults();
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(defaults_->number(c.prefix + suffixes[i]), c.values[i]) << c.prefix << suffixes[i];
    }
  }
}

TEST_F(GeneralTabTest, SliderValuesAreStoredAsMultiplesOfTheStepAndShownFormatted) {
  auto tab = makeTab();
  const auto& threshold = GeneralTab::kVadRows[0];
  EXPECT_EQ(tab->vadValueText(threshold), "0.50");
  EXPECT_EQ(tab->vadValueText(GeneralTab::kVadRows[1]), "0.30 s");
  EXPECT_EQ(tab->vadValueText(GeneralTab::kVadRows[3]), "20 s");
  // The input is about 0.350000001, five steps of 0.05 above 0.1 plus a tiny error. The stored
  // number is compared exactly with 0.35, so the error must be gone and no new rounding noise may
  // be added.
  tab->setVadValue(threshold, 0.1 + 0.05 * 5 + 1e-9);
  EXPECT_EQ(defaults_->number("sileroThreshold"), 0.35);
  // A value above the range is held at its upper end, 0.9.
  tab->setVadValue(threshold, 5.0);
  EXPECT_EQ(defaults_->number("sileroThreshold"), 0.9);
  // This slider moves in whole seconds, so 33.4 is stored as 33.
  tab->setVadValue(GeneralTab::kVadRows[3], 33.4);
  EXPECT_EQ(defaults_->number("sileroMaxSpeech"), 33.0);
}

TEST_F(GeneralTabTest, CustomTermsAddAndRemove) {
  // The stored list already holds a duplicate. Adding terms leaves it alone, while one removal
  // further down takes out both copies.
  defaults_->set("customTerms", std::vector<std::string>{"dup", "Keep", "dup"});
  auto tab = makeTab();
  struct Step {
    std::string typed;
    std::vector<std::string> terms;
    std::string fieldAfter;
  };
  // The steps build on one another, so each expected list includes the terms added before. Spaces,
  // tabs and the ideographic space U+3000 are trimmed from the ends, and comparison is
  // case-sensitive. The field is cleared only when a term was added; a repeated or blank entry
  // stays as typed, untrimmed.
  const Step steps[] = {
      {"  Vocalquill\t", {"dup", "Keep", "dup", "Vocalquill"}, ""},
      {"Vocalquill", {"dup", "Keep", "dup", "Vocalquill"}, "Vocalquill"},  // repeated
      {"vocalquill", {"dup", "Keep", "dup", "Vocalquill", "vocalquill"}, ""},
      {" \t ", {"dup", "Keep", "dup", "Vocalquill", "vocalquill"}, " \t "},
      {"\u3000東京\u3000", {"dup", "Keep", "dup", "Vocalquill", "vocalquill", "東京"}, ""},
  };
  for (const auto& s : steps) {
    tab->setNewTerm(s.typed);
    tab->addCustomTerm();
    EXPECT_EQ(tab->customTerms(), s.terms) << s.typed;
    EXPECT_EQ(tab->newTerm(), s.fieldAfter);
  }
  tab->setNewTerm(" \t\u3000");
  EXPECT_FALSE(tab->addEnabled());
  EXPECT_EQ(GeneralTab::trimmedTerm("\na b\n"), "\na b\n");  // line feeds are kept
  tab->removeCustomTerm("dup");
  std::vector<std::string> left = {"Keep", "Vocalquill", "vocalquill", "東京"};
  EXPECT_EQ(tab->customTerms(), left);
  EXPECT_EQ(defaults_->stringList("customTerms"), left);
}

// A list that cannot be stored is not shown as if it were; the typed term stays to try again.
TEST_F(GeneralTabTest, CustomTermsThatCannotBeStoredAreNotShown) {
  defaults_->set("customTerms", std::vector<std::string>{"Keep"});
  auto tab = makeTab();
  // Failing from here on leaves "Keep" stored, so both the add and the removal below are refused
  // and the list must stay the same.
  defaults_->failWrites = "No space left on device";
  tab->setNewTerm("Vocalquill");
  tab->addCustomTerm();
  EXPECT_EQ(tab->customTerms(), std::vector<std::string>{"Keep"});
  EXPECT_EQ(tab->newTerm(), "Vocalquill");
  tab->removeCustomTerm("Keep");
  EXPECT_EQ(tab->customTerms(), std::vector<std::string>{"Keep"});
}

// The list is stored whole: one the user edited in the settings file while the tab was open is
// the list a term is added to, or taken from, never the one the tab showed before.
TEST_F(GeneralTabTest, CustomTermsEditedInTheFileMeanwhileAreKept) {
  const auto file = root_ / "settings.json";
  // The tab works on this object while the test rewrites the file behind it. The braces around
  // each later stream close the file before the tab is used again.
  auto stored = std::make_shared<JsonFileDefaults>(file);
  stored->set("customTerms", std::vector<std::string>{"Keep"});
  auto tab = GeneralTab::make(
      {stored, nullptr, std::make_shared<LocalWhisperDownloadManager>(), whisper_, login_, nullptr},
      {}, {});
  { std::ofstream(file) << R"({"customTerms": ["Keep", "Mine"]})"; }
  tab->setNewTerm("New");
  tab->addCustomTerm();
  EXPECT_EQ(tab->customTerms(), (std::vector<std::string>{"Keep", "Mine", "New"}));
  // A second object on the same path reads what is really on disk, not what the first one holds in
  // memory.
  EXPECT_EQ(JsonFileDefaults(file).stringList("customTerms"),
            (std::vector<std::string>{"Keep", "Mine", "New"}));

  { std::ofstream(file) << R"({"customTerms": ["Keep", "Mine", "New", "Also mine"]})"; }
  // "Also mine" was added to the file after the tab last showed its list, and it must survive a
  // removal made from the tab.
  tab->removeCustomTerm("Keep");
  EXPECT_EQ(JsonFileDefaults(file).stringList("customTerms"),
            (std::vector<std::string>{"Mine", "New", "Also mine"}));
}

TEST_F(GeneralTabTest, LaunchAtLoginFollowsTheItemOnAppearAndLogsFailures) {
  login_->enabled = true;
  auto tab = makeTab();
  // Until appear is called the toggle shows off, even though the item is already enabled.
  EXPECT_FALSE(tab->launchAtLogin());
  tab->appear();
  EXPECT_TRUE(tab->launchAtLogin());
  tab->setLaunchAtLogin(false);
  EXPECT_EQ(login_->unregisters, 1);
  login_->failRegister = true;
  tab->setLaunchAtLogin(true);
  EXPECT_TRUE(tab->launchAtLogin());  // the toggle is not set back
  tab->setLaunchAtLogin(false);
  // The toggle decides what is called, not the item's real state: registration was refused, but
  // switching off still unregisters.
  EXPECT_EQ(login_->unregisters, 2);  // unregister even after a failed register
}

TEST_F(GeneralTabTest, WhisperDownloadProgressReadyDeleteAndNoSecondDownload) {
  defaults_->set("sttProvider", "LocalWhisper");
  auto tab = makeTab();
  tab->appear();
  EXPECT_EQ(tab->whisperState(), WhisperDownloadState{WhisperDownloadState::idle{}});
  tab->downloadWhisperModel();
  // The state changes inside the call, before any queue has run, and this is what lets a second
  // request be turned away.
  EXPECT_EQ(tab->whisperState(), WhisperDownloadState{WhisperDownloadState::downloading{0}});
  // A window built again meanwhile shows the same download and cannot start another.
  auto reopened = makeTab();
  reopened->appear();
  reopened->downloadWhisperModel();
  worker_->runPending();
  main_->runPending();
  EXPECT_EQ(fetches_, 1);
  EXPECT_EQ(reopened->whisperState(), WhisperDownloadState{WhisperDownloadState::ready{}});
  // No size is stored, so the download went to the base model; its folder lies below root_ through
  // XDG_DATA_HOME.
  auto folder =
      WhisperModelStore::installDirectory(LocalWhisperModel::base, ModelSources::builtIn());
  EXPECT_TRUE(std::filesystem::exists(folder / "model.bin"));

  // Deleting takes two steps: the request only prepares the question, and the folder goes when
  // confirmDelete is called.
  reopened->requestWhisperDelete();
  auto confirmation = reopened->confirmation();
  ASSERT_TRUE(confirmation);
  EXPECT_EQ(confirmation->title, "Delete base?");
  EXPECT_EQ(confirmation->deleteTitle, "Delete 140 MB");
  reopened->confirmDelete();
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(reopened->whisperState(), WhisperDownloadState{WhisperDownloadState::idle{}});
  EXPECT_EQ(restarts_, 0);  // neither download nor delete restarts the session
}

TEST_F(GeneralTabTest, FailedWhisperDownloadLeavesNothingInstalled) {
  failFetch_ = true;
  defaults_->set("sttProvider", "LocalWhisper");
  auto tab = makeTab();
  tab->downloadWhisperModel();
  worker_->runPending();
  main_->runPending();
  EXPECT_EQ(tab->whisperState(),
            WhisperDownloadState{WhisperDownloadState::failed{"hub unreachable"}});
  // The fetch reported 0.999 before it failed, yet the model must not count as installed.
  EXPECT_FALSE(WhisperModelStore::isInstalled(LocalWhisperModel::base, ModelSources::builtIn()));
  // Appearing again takes the state from what is installed, so the old failure gives way to idle
  // and the user can start afresh.
  tab->appear();
  EXPECT_EQ(tab->whisperState(), WhisperDownloadState{WhisperDownloadState::idle{}});
}

TEST_F(GeneralTabTest, UnknownWhisperSizeBuildsNoPath) {
  // Joined to the models folder, this text would lead out of it. A size that is not known is
  // therefore refused before a path is made.
  defaults_->set("whisperModel", "../../etc");
  defaults_->set("sttProvider", "LocalWhisper");
  auto tab = makeTab();
  tab->downloadWhisperModel();
  EXPECT_EQ(fetches_, 0);
  // Neither queue is run here, so the failed state must come straight from the call.
  EXPECT_TRUE(std::holds_alternative<WhisperDownloadState::failed>(tab->whisperState().value));
}

}  // namespace
}  // namespace vqapp
