// Every window and tab at the size it has in the application, in the states a user reaches,
// with long and Chinese texts: nothing scrolls sideways, nothing is cut off or squeezed, every
// text is whole (except where the window is meant to cut it), every tab title is in view.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>

#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/Platform/Common/paths.hpp"
#include "Vocalquill/Platform/Testing/memory_pasteboard.hpp"
#include "Vocalquill/Platform/Testing/virtual_main_queue.hpp"
#include "Vocalquill/Services/api_key_store.hpp"
#include "Vocalquill/Views/Testing/settings_doubles.hpp"
#include "Vocalquill/Views/about_tab_widget.hpp"
#include "Vocalquill/Views/dictation_overlay_widget.hpp"
#include "Vocalquill/Views/dictionary_tab_widget.hpp"
#include "Vocalquill/Views/general_tab_widget.hpp"
#include "Vocalquill/Views/menu_bar_widget.hpp"
#include "Vocalquill/Views/polish_badge_widget.hpp"
#include "Vocalquill/Views/provider_tab_widget.hpp"
#include "Vocalquill/Views/text_labels.hpp"
#include "Vocalquill/Views/update_check_window.hpp"
#include "tests/Vocalquill/Views/layout_check.hpp"

namespace vqapp {
namespace {

namespace fs = std::filesystem;

// One unbroken run of letters with no space to wrap at, so a label or chip that relies on word
// wrapping has to cope with its full width. The general page cases and the dictionary file reuse
// it.
const std::string kLongTerm = "KubernetesHorizontalPodAutoscalerBehaviorScaleDownStabilization";
// The Chinese counterpart, also without a space. A line can break between its characters, which
// puts a different strain on the same widgets than the Latin term does.
const std::string kChineseTerm = "語音輸入法專有名詞：分散式追蹤與可觀測性平台的延遲監控儀表板";
// Mixed Chinese and English in one paragraph, far longer than a menu row. The menu-bar cases use
// it as the last dictation and the support form uses it as the description.
const std::string kLongDictation =
    "我們今天把 Kubernetes 的 deployment 改成 rolling update，然後再看一下 Grafana 上的 "
    "P95 latency，如果還是太高就把 HorizontalPodAutoscaler 的 target 調低一點。";

// Model lists and key checks shaped like Gemini's, with the longest ids it lists.
class GeminiLike final : public Http {
 public:
  // The answer depends on the address alone: a URL containing "/v1beta/models?" gets status 200
  // and two models, and anything else gets 400 with an error body. That lets one object serve a
  // case where the model list succeeds while another request fails. The key sent is not looked at,
  // so a stored and a typed key are treated alike.
  HttpOutcome perform(const HttpExchange& exchange) override {
    HttpOutcome outcome;
    outcome.status = 200;
    if (exchange.url.find("/v1beta/models?") != std::string::npos) {
      outcome.body = R"({"models":[
        {"name":"models/gemini-2.5-flash-lite-preview-09-2025",
         "supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-2.5-flash","supportedGenerationMethods":["generateContent"]}]})";
    } else {
      outcome.status = 400;
      outcome.body = R"({"error":{"code":400,"message":"API key not valid."}})";
    }
    return outcome;
  }
};

// What the windows are built on: the settings doubles, the local-model folders and the
// dictionary file in a scratch folder.
struct World : vqapp::testing::SettingsDoubles {
  // Base class and members are already constructed when this body runs. A new member that works
  // out its paths in its own constructor would therefore see the XDG folders as they were before,
  // not the scratch ones set below.
  World() {
    // Parameterised tests are named "Test/Case": one folder name without the slash.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    // The process id keeps parallel runs apart and the test name keeps cases apart. With process
    // id 4711, the case UpdateCheck gets "vq_layout_4711_LooksFinishedAtItsRealSize_UpdateCheck"
    // in the temporary directory.
    root = fs::temp_directory_path() / ("vq_layout_" + std::to_string(::getpid()) + "_" + name);
    // Leftovers of a run that ended before its destructor could still be there under a reused
    // process id. They have to go first, because a case that creates a symlink throws when the
    // link already exists.
    fs::remove_all(root);
    fs::create_directories(root);
    // The variables belong to the whole process and are not put back afterwards; the next World
    // overwrites them, which is what the final 1 allows. Code that looks up the data or config
    // folder must run after this point to land in the scratch folder.
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
  // This body runs before the members are destroyed, so the folder disappears while they still
  // exist. The error_code overload is used because an exception leaving a destructor would end the
  // process.
  ~World() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  SettingsEnvironment environment() {
    // The qualified name is needed: this method hides the base class method of the same name, and
    // an unqualified call with two arguments would not compile. The origins point at port 1 of the
    // loopback address, while the transport handed over is the GeminiLike above.
    return SettingsDoubles::environment(http, ProviderOrigins::allAt("http://127.0.0.1:1"));
  }
  // The settings window with its five tabs, open on `kind`, whose page is `page` when given.
  std::unique_ptr<QWidget> settings(SettingsTabKind kind, std::function<QWidget*()> page = {}) {
    return settingsWindow(environment(), kind, std::move(page));
  }
  std::shared_ptr<GeneralTab> generalTab(std::shared_ptr<SherpaONNXDownloadManager> models = {},
                                         std::shared_ptr<WhisperDownloadService> downloads = {}) {
    // The tab shares `defaults` with this World and holds a plain pointer to `appState`, so World
    // has to outlive it. Models and downloads stay null unless a case passes its own, as the
    // download and disk space cases do.
    return GeneralTab::make({defaults, models, nullptr, downloads, nullptr, nullptr, &appState}, {},
                            {});
  }
  std::unique_ptr<QWidget> generalPage(std::shared_ptr<GeneralTab> tab) {
    // The lambda holds its own shared pointer, so the tab stays alive until the page is made even
    // after the case that prepared it has returned. The dictionary page below works the same way.
    return settings(SettingsTabKind::general, [tab] { return new GeneralTabWidget(tab); });
  }
  std::unique_ptr<QWidget> dictionaryPage(std::shared_ptr<DictionaryTab> tab) {
    return settings(SettingsTabKind::dictionary, [tab] { return new DictionaryTabWidget(tab); });
  }
  std::unique_ptr<QWidget> menuBar(bool standalone = false) {
    // The view is built on this World's `appState`, so a case may set its state before this call
    // or, as MenuBarChangingWhileOpen does, while the window is already on screen.
    auto window = std::make_unique<MenuBarWidget>(MenuBarView(appState, updater, pasteboard));
    window->setStandalone(standalone);
    return window;
  }

  fs::path root;
  std::shared_ptr<GeminiLike> http = std::make_shared<GeminiLike>();
  UpdaterService updater;
  vqapp::testing::MemoryPasteboard pasteboard;
  // The overlay's own objects, when a case shows it.
  std::shared_ptr<AppState> overlayState = std::make_shared<AppState>();
  std::shared_ptr<vqapp::testing::VirtualMainQueue> overlayQueue =
      std::make_shared<vqapp::testing::VirtualMainQueue>();
  // Kept here and not in the case's lambda because the overlay widget is built on a reference to
  // it and the lambda ends before the widget is shown. As the last member it is also destroyed
  // first, ahead of the queue and the state it was made from.
  std::unique_ptr<DictationOverlayContent> overlayContent;
};

// One row of the test table. The rows are filled by position, so a case that needs only a check
// still has to write out the empty set and 1.0 before it. A new field belongs at the end, or the
// existing rows shift.
struct LayoutCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // characters googletest accepts there, which excludes spaces and hyphens.
  std::string name;
  // Runs inside the test, after the font is set and World exists. The caller owns the window it
  // returns and destroys it before World, so the window may refer to World's members.
  std::function<std::unique_ptr<QWidget>(World&)> build;
  // Labels that may cut their text here, as the window is meant to.
  std::set<QString> mayElide = {};
  // The desktop's body font, relative to the default.
  double fontScale = 1.0;
  // What this state shows besides, checked once it is laid out.
  std::function<void(QWidget&, World&)> check = {};
  // A change made while the window is on screen, before it is checked.
  std::function<void(World&)> whileShown = {};
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Compares the whole list at once, so a missing, renamed or reordered tab fails, not just a wrong
// count. When there is no tab widget the assertion leaves this helper only, and the calling test
// carries on to its cleanup.
void expectAllFiveTabs(QWidget& window, World&) {
  auto* tabs = window.findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  std::vector<QString> titles;
  for (int i = 0; i < tabs->count(); ++i) titles.push_back(tabs->tabText(i));
  EXPECT_EQ(titles,
            (std::vector<QString>{"General", "Dictionary", "AI Provider", "Permissions", "About"}));
}

ProviderTabWidget* providerPage(QWidget& window) {
  // Searches by C++ type. Qt's own typed search goes by the meta-object, which tells a subclass
  // apart only if it declares Q_OBJECT; dynamic_cast works either way. The result is null when the
  // window has no such page, so callers assert on it first.
  for (auto* child : window.findChildren<QWidget*>()) {
    if (auto* page = dynamic_cast<ProviderTabWidget*>(child)) return page;
  }
  return nullptr;
}

// Must be called after World is constructed, since the path follows the data folder set there, and
// before the tab that is to show the terms is made.
void writeDictionary(int entries) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < entries; ++i) {
    // The first two entries are the awkward terms and the rest are plain "term2", "term3" and so
    // on, so the difficult rows stand at the top of the file.
    std::string term = i == 0 ? kLongTerm : i == 1 ? kChineseTerm : "term" + std::to_string(i);
    // Each inner pair starts with a string, so nlohmann::json turns the braces into an object
    // rather than an array. Counts run down from 250 for entry 0 to 1 for entry 249, except entry
    // 2, whose 12345 is the widest number and the one DictionaryTermsUnfolded looks for. Odd
    // entries are wikilinks, even ones abbreviations.
    list.push_back({{"term", term},
                    {"source", i % 2 ? "wikilink" : "abbreviation"},
                    {"count", i == 2 ? 12345 : 250 - i}});
  }
  fs::create_directories(dictionaryFilePath().parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // is complete for whoever reads it next.
  std::ofstream(dictionaryFilePath()) << nlohmann::json{{"entries", list}}.dump(2);
}

// googletest calls this while it registers the tests, before SetUpTestSuite has run, so there may
// be no QApplication yet. Nothing here may create a widget: widgets belong inside the `build`
// lambdas, which run later. The lambdas outlive this function too, so they capture its locals by
// value.
std::vector<LayoutCase> cases() {
  std::vector<LayoutCase> all;
  for (const auto& tab : SettingsView::kTabs) {
    // A tab added to kTabs gets its own case without a change here, though expectAllFiveTabs would
    // then need the new title as well.
    all.push_back({"SettingsOn" + std::string(tab.value),
                   [kind = tab.kind](World& w) { return w.settings(kind); },
                   {},
                   1.0,
                   expectAllFiveTabs});
  }
  all.push_back({"AboutColumnsShareTheirLeftEdge",
                 [](World& w) { return w.settings(SettingsTabKind::about); },
                 {},
                 1.0,
                 [](QWidget& window, World&) {
                   // Gives the x position, in window coordinates, of the first visible label with
                   // exactly this text, or -1 when there is none. Mapping to the window matters
                   // because the two labels may have different parents, whose own coordinates
                   // could not be compared.
                   auto left = [&window](const char* text) {
                     for (auto* label : window.findChildren<QLabel*>()) {
                       if (label->isVisible() && label->text() == text) {
                         return label->mapTo(&window, QPoint(0, 0)).x();
                       }
                     }
                     return -1;
                   };
                   // Guards the comparison after it: if both labels were missing, both calls would
                   // give -1 and the columns would count as aligned.
                   EXPECT_GT(left("Report an Issue"), 0);
                   EXPECT_EQ(left("Third-party acknowledgments"), left("Report an Issue"));
                   // The acknowledgments are part of the page, at their full height: the
                   // page is the tab's one scrolling area.
                   AboutTabWidget* about = nullptr;
                   for (auto* child : window.findChildren<QWidget*>()) {
                     if (auto* tab = dynamic_cast<AboutTabWidget*>(child)) about = tab;
                   }
                   ASSERT_NE(about, nullptr);
                   // The search covers the page's descendants at any depth, so an acknowledgments
                   // box given its own scroll area would make this 2.
                   EXPECT_EQ(about->findChildren<QScrollArea*>().size(), 1);
                 }});
  // Narrower than the settings window: the description and the details wrap.
  all.push_back({"AboutInANarrowWindow", [](World&) -> std::unique_ptr<QWidget> {
                   auto about = std::make_unique<AboutTabWidget>(
                       AboutTab(AppBundleInfo{"1.0.0", "42"}, "0.1.0"), SupportSheetDependencies{});
                   // A fixed size keeps the window from growing to suit its content. At 260 pixels
                   // the texts have to wrap or be reported.
                   about->setFixedSize(260, SettingsView::kHeight);
                   return about;
                 }});
  // A desktop with a larger body font still shows every tab title whole.
  all.push_back({"AboutWithLargeFont",
                 [](World& w) { return w.settings(SettingsTabKind::about); },
                 {},
                 1.35,
                 expectAllFiveTabs});

  for (const auto& engine : GeneralTab::kEngines) {
    // One case for each engine, since the choice of engine decides which rows the general page
    // shows. The engine's value is copied into the lambda and also ends the test's name, so it has
    // to be fit for one.
    all.push_back({"General" + std::string(engine.value), [value = engine.value](World& w) {
                     w.defaults->set("sttProvider", std::string(value));
                     w.defaults->set("customTerms", std::vector<std::string>{
                                                        "Vocalquill", kLongTerm, kChineseTerm});
                     auto tab = w.generalTab();
                     // Unfolds the advanced section so that its rows take part in the layout;
                     // folded, they would go unchecked.
                     tab->setVadAdvancedExpanded(true);
                     return w.generalPage(tab);
                   }});
  }
  all.push_back({"GeneralLocalModelWithLargeFont",
                 [](World& w) {
                   w.defaults->set("sttProvider", std::string("Qwen3ASR"));
                   auto tab = w.generalTab();
                   tab->setVadAdvancedExpanded(true);
                   return w.generalPage(tab);
                 },
                 {},
                 1.35});
  all.push_back({"GeneralWhisperDownloadFailed",
                 [](World& w) {
                   w.defaults->set("sttProvider", std::string("LocalWhisper"));
                   // The fetch function stands in for the network: a returned string is the
                   // failure text and nullopt means no error. This text contains the scratch path,
                   // so its length varies with the machine and the case name, and the row below
                   // lets the label "downloadFailure" cut it.
                   auto downloads = WhisperDownloadService::make(
                       w.main, w.network, ModelSources::builtIn(),
                       [](const std::string&, const fs::path& folder,
                          const WhisperDownloadService::Progress&) -> std::optional<std::string> {
                         return "Download of base-encoder.int8.onnx failed: Failed to open "
                                "file " +
                                (folder / "base-encoder.int8.onnx").string() +
                                ": No space left on device; the model hub answered 200";
                       });
                   auto tab = w.generalTab(nullptr, downloads);
                   tab->downloadWhisperModel();
                   return w.generalPage(tab);
                 },
                 {"downloadFailure"}});
  all.push_back({"GeneralWhisperDownloading", [](World& w) {
                   w.defaults->set("sttProvider", std::string("LocalWhisper"));
                   auto downloads = WhisperDownloadService::make(
                       w.main, w.network, ModelSources::builtIn(),
                       [](const std::string&, const fs::path&,
                          const WhisperDownloadService::Progress&) -> std::optional<std::string> {
                         return std::nullopt;
                       });
                   auto tab = w.generalTab(nullptr, downloads);
                   tab->downloadWhisperModel();
                   // The fetch stays on the worker queue: the download is under way.
                   auto page = w.generalPage(tab);
                   return page;
                 }});
  all.push_back({"GeneralLocalModelWithoutDiskSpace",
                 [](World& w) {
                   w.defaults->set("sttProvider", std::string("FunASR"));
                   // The last member reports the free space for a folder. 512 bytes is far too
                   // little for a speech model, so pressing the download button ends in the "⚠
                   // Need" message the check looks for, without a download.
                   auto models = SherpaONNXDownloadManager::create(
                       {w.main, w.http, ModelSources::builtIn(),
                        [](const fs::path&) -> std::int64_t { return 512; }});
                   auto tab = w.generalTab(models);
                   tab->pressSherpaButton(SherpaONNXModel::funASR_Nano_2512);
                   return w.generalPage(tab);
                 },
                 {},
                 1.0,
                 [](QWidget& window, World&) {
                   bool shown = false;
                   for (auto* label : window.findChildren<QLabel*>()) {
                     // Visibility counts as well as the text, because a hidden label may hold the
                     // same words. The flag gathers over the labels, so one match anywhere is
                     // enough.
                     shown = shown || (label->isVisible() && label->text().startsWith("⚠ Need"));
                   }
                   EXPECT_TRUE(shown);
                 }});

  // An installed model the engine could not load, with the loader's long reason.
  all.push_back({"GeneralLocalModelFailedToLoad",
                 [](World& w) {
                   w.defaults->set("sttProvider", std::string("FunASR"));
                   // The folder lies under the XDG data folder set by World and exists before the
                   // manager is created, which is how the model comes to count as installed. Its
                   // last part is the same id that the blocker below carries; the two must stay
                   // equal for the failure to belong to this model.
                   fs::create_directories(w.root / "data/Vocalquill/models/sherpa-onnx/" /
                                          "fun-asr-nano-2512");
                   SherpaONNXDownloadManager::Environment installed;
                   installed.main = w.main;
                   installed.http = w.http;
                   auto models = SherpaONNXDownloadManager::create(std::move(installed));
                   // The four values are the reason, the notice, the model id and the loader's own
                   // text. The long text has a path without spaces in its middle, which makes it
                   // harder to wrap than ordinary prose.
                   w.appState.setDictationBlocker(DictationBlocker{
                       DictationBlocker::Reason::speechModelFailed, "notice", "fun-asr-nano-2512",
                       "model load failed: sherpa-onnx could not create the Fun-ASR Nano "
                       "recognizer: Load model from /home/ana/.local/share/Vocalquill/models/"
                       "sherpa-onnx/fun-asr-nano-2512/encoder_adaptor.int8.onnx failed: Protobuf "
                       "parsing failed."});
                   return w.generalPage(w.generalTab(models));
                 },
                 {},
                 1.0,
                 [](QWidget& window, World&) {
                   bool shown = false;
                   for (auto* label : window.findChildren<QLabel*>()) {
                     shown = shown ||
                             (label->isVisible() && label->text().startsWith("⚠ Failed to load"));
                   }
                   EXPECT_TRUE(shown);
                 }});

  all.push_back({"DictionaryWithoutFolder",
                 [](World& w) { return w.settings(SettingsTabKind::dictionary); }});
  all.push_back({"DictionaryFolderThatFits",
                 [](World& w) {
                   w.defaults->set("markdownFolderPath",
                                   std::string("/home/ada/Documents/Obsidian Vault"));
                   return w.settings(SettingsTabKind::dictionary);
                 },
                 {},
                 1.0,
                 [](QWidget& window, World&) {
                   // The search by object name may give null, and dynamic_cast passes null
                   // through, so the one assertion below covers both a missing label and a label
                   // of another type.
                   auto* path = dynamic_cast<ElidedLabel*>(window.findChild<QLabel*>("folderPath"));
                   ASSERT_NE(path, nullptr);
                   // `shownText` is what is drawn after any cutting. Since "folderPath" is not
                   // listed as a label that may be cut here, the path has to appear whole.
                   EXPECT_EQ(path->shownText(), "/home/ada/Documents/Obsidian Vault");
                 }});
  all.push_back({"DictionaryFolderTooLongForTheRow",
                 [](World& w) {
                   w.defaults->set("markdownFolderPath",
                                   std::string("/home/ada/Documents/工作筆記/2024/Projects/"
                                               "Kubernetes migration and observability/Notes"));
                   return w.settings(SettingsTabKind::dictionary);
                 },
                 {"folderPath"},
                 1.0,
                 [](QWidget& window, World&) {
                   auto* path = dynamic_cast<ElidedLabel*>(window.findChild<QLabel*>("folderPath"));
                   ASSERT_NE(path, nullptr);
                   // U+2026 is the ellipsis. The path is cut at its start so that its end, which
                   // tells similar folders apart, stays in view: the text begins with "…" and
                   // still ends with "observability/Notes".
                   EXPECT_TRUE(path->shownText().startsWith(QChar(0x2026)));
                   EXPECT_TRUE(path->shownText().endsWith("observability/Notes"));
                 }});
  all.push_back(
      {"DictionaryScanThatCannotReadANote",
       [](World& w) {
         // A note that is a link to a file moved away: the core's own read error.
         const fs::path vault = w.root / "Documents" / "Team Wiki" / "Projects";
         fs::create_directories(vault);
         std::ofstream(vault / "readme.md") << "# Team Wiki\n";
         // The target gone.md is not created, so the link is found in the folder but opening it
         // fails. The long name without spaces also ends up in the error message, which then has
         // to fit the page.
         fs::create_symlink(w.root / "gone.md", vault /
                                                    "2024Q3KubernetesMigrationRetrospectiveAnd"
                                                    "FollowUpsForTheObservabilityPlatform.md");
         auto scanner = DictionaryScanner::make(w.main, w.network);
         auto tab = DictionaryTab::make({w.defaults, scanner, {}}, {});
         // The folder chosen is "Team Wiki", one level above the notes, so the scan has to go down
         // into "Projects" to meet the broken link. The folder must be set before the scan starts.
         tab->chooseFolder(vault.parent_path().string());
         tab->scanNow();
         return w.dictionaryPage(tab);
       },
       {"folderPath"},
       1.0,
       [](QWidget& window, World&) {
         auto* message = window.findChild<QLabel*>("scanMessage");
         ASSERT_NE(message, nullptr);
         EXPECT_TRUE(message->text().startsWith("Error: ")) << message->text().toStdString();
         EXPECT_TRUE(message->text().contains("Read error ")) << message->text().toStdString();
       }});
  all.push_back({"DictionaryTermsUnfolded",
                 [](World& w) {
                   writeDictionary(250);
                   auto scanner = DictionaryScanner::make(w.main, w.network);
                   auto tab = DictionaryTab::make({w.defaults, scanner, {}}, {});
                   tab->chooseFolder("/home/ada/Notes");
                   tab->setShowTerms(true);
                   return w.dictionaryPage(tab);
                 },
                 {},
                 1.0,
                 [](QWidget& window, World&) {
                   bool count = false;
                   bool more = false;
                   for (auto* label : window.findChildren<QLabel*>()) {
                     count = count || label->text() == "×12345";
                     // 250 entries were written, so "150 more" means that 100 rows are listed. A
                     // change to either the entry count or the listing limit has to be carried
                     // over to this text.
                     more = more || label->text() == "… and 150 more";
                   }
                   EXPECT_TRUE(count);
                   EXPECT_TRUE(more);
                 }});

  all.push_back({"ProviderWithoutKeyForAChineseLabel",
                 [](World& w) {
                   w.defaults->set("provider", std::string("zhipu"));
                   return w.settings(SettingsTabKind::provider);
                 },
                 {},
                 1.0,
                 [](QWidget& window, World&) {
                   // Each label and field stands apart from what follows it on its row.
                   ProviderTabWidget* tab = providerPage(window);
                   ASSERT_NE(tab, nullptr);
                   // Measures the free pixels between a widget and its nearest visible sibling on
                   // the left in the same row. It looks at direct children of one parent because
                   // geometry() is given in the parent's coordinates.
                   auto gapBefore = [](QWidget* widget) {
                     // The widget's own width is the starting value, so a widget with nothing to
                     // its left reports that width instead of a gap.
                     int gap = widget->width();
                     for (auto* other : widget->parentWidget()->findChildren<QWidget*>(
                              Qt::FindDirectChildrenOnly)) {
                       if (other == widget || !other->isVisible()) continue;
                       const QRect a = other->geometry();
                       const QRect b = widget->geometry();
                       // A sibling counts when it ends left of the widget and their vertical spans
                       // overlap, which is what being on the same row means here. Siblings further
                       // right, above or below are passed over.
                       if (a.right() < b.left() && a.bottom() >= b.top() && a.top() <= b.bottom()) {
                         // QRect::right() is the last pixel inside the rectangle, hence the extra
                         // 1. A label at x 0 with width 50 has right() 49; a picker starting at 56
                         // gives 56 - 49 - 1 = 6, which passes the limit of 4.
                         gap = std::min(gap, b.left() - a.right() - 1);
                       }
                     }
                     return gap;
                   };
                   EXPECT_GE(gapBefore(tab->providerPicker()), 4);
                   EXPECT_GE(gapBefore(tab->saveButton()), 4);
                   EXPECT_GE(gapBefore(tab->modelPicker()), 4);
                   EXPECT_GE(gapBefore(tab->fetchButton()), 4);
                 }});
  all.push_back({"ProviderKeyStoredModelsListedCheckFailed",
                 [](World& w) {
                   // The key is stored before the tab is made, so the page opens with a configured
                   // key. The model set next is the longer of the two ids GeminiLike lists, and
                   // the picker has to show it in full.
                   keychainSave(*w.keychain, "api-key", "gemini", "stored-key");
                   w.defaults->set("model", std::string("gemini-2.5-flash-lite-preview-09-2025"));
                   // Made here rather than by the settings window, so that the case keeps hold of
                   // the tab and can type a key and save it once the page exists. The saved key's
                   // check meets GeminiLike's 400 answer, which puts the verify message beside the
                   // one about the fetched models.
                   auto tab = ProviderTab::make(w.appState, nullptr, w.environment());
                   auto window = w.settings(SettingsTabKind::provider,
                                            [tab] { return new ProviderTabWidget(tab); });
                   tab->setApiKey("typed-key");
                   tab->saveAndVerifyKey();
                   return window;
                 },
                 {},
                 1.0,
                 [](QWidget& window, World&) {
                   ProviderTabWidget* tab = providerPage(window);
                   ASSERT_NE(tab, nullptr);
                   EXPECT_TRUE(tab->configuredRow()->isVisible());
                   EXPECT_TRUE(tab->verifyMessageLabel()->isVisible());
                   EXPECT_TRUE(tab->fetchMessageLabel()->isVisible());
                   EXPECT_EQ(tab->modelPicker()->currentText().toStdString(),
                             "gemini-2.5-flash-lite-preview-09-2025");
                 }});

  all.push_back({"PermissionsNothingGranted", [](World& w) {
                   // Restricted and denied are different states, so one page shows the wording of
                   // both together with the missing accessibility grant.
                   w.permissions->microphone = AuthorizationStatus::restricted;
                   w.permissions->speech = AuthorizationStatus::denied;
                   w.accessibility->trusted = false;
                   return w.settings(SettingsTabKind::permissions);
                 }});

  // This system's words: no input device, no system speech recognition, the desktop's own
  // accessibility switch.
  all.push_back(
      {"PermissionsOnLinuxNothingAvailable", [](World& w) {
         w.permissions->linuxMeanings = true;
         w.permissions->microphone = AuthorizationStatus::denied;
         w.accessibility->trusted = false;
         // Kept in a variable because the flag below must be set on the opener this window
         // receives. `settings` would build an environment of its own, so settingsWindow is called
         // directly.
         auto environment = w.environment();
         // The cast is unchecked and relies on the settings doubles supplying a
         // RecordingUrlOpener; if they supply another type, this line has to change with them.
         static_cast<vqapp::testing::RecordingUrlOpener&>(*environment.urlOpener).hasSoundSettings =
             true;
         return w.settingsWindow(environment, SettingsTabKind::permissions);
       }});

  // What a press cannot record for, said until it is fixed.
  all.push_back({"MenuBarNoSpeechModelAccessibilityOff", [](World& w) {
                   w.appState.setDictationBlocker(
                       DictationBlocker{DictationBlocker::Reason::noSpeechModel,
                                        SessionManager::kSherpaMissingNoFallbackNotice,
                                        {},
                                        {}});
                   return w.menuBar(true);
                 }});
  all.push_back({"MenuBarModelFailedToLoad", [](World& w) {
                   w.appState.setHasMicPermission(true);
                   w.appState.setHasAccessibilityPermission(true);
                   w.appState.setDictationBlocker(DictationBlocker{
                       DictationBlocker::Reason::speechModelFailed,
                       "Fun-ASR Nano-2512 (int8) failed to load: model load failed: sherpa-onnx "
                       "could not create the Fun-ASR Nano recognizer: Protobuf parsing failed. "
                       "Delete it in Settings → General and download it again.",
                       "fun-asr-nano-2512", "Protobuf parsing failed."});
                   // The blocker and the notification are separate parts of the state. Setting
                   // both makes the window find room for the long failure text and the short
                   // warning at once.
                   w.appState.setNotification(
                       AppNotification{"Sherpa model failed to load", NotificationLevel::warning});
                   return w.menuBar();
                 }});
  all.push_back(
      {"MenuBarNoMicrophone", [](World& w) {
         w.appState.setDictationBlocker(DictationBlocker{
             DictationBlocker::Reason::noMicrophone, SessionManager::kNoMicrophoneNotice, {}, {}});
         return w.menuBar();
       }});
  all.push_back({"MenuBarNoKeyListener", [](World& w) {
                   w.appState.setHasMicPermission(true);
                   w.appState.setDictationBlocker(DictationBlocker{
                       DictationBlocker::Reason::noKeyListener,
                       "The key listener could not start: this is a Wayland session, where no "
                       "application may listen to a key for the whole desktop. Log out and "
                       "choose an X11 session (such as \"GNOME on Xorg\") at the login screen.",
                       {},
                       {}});
                   return w.menuBar(true);
                 }});
  all.push_back({"UpdateCheck", [](World&) {
                   // Each case returns its own widget type; std::function converts the pointer to
                   // unique_ptr<QWidget>, so the lambda needs no declared return type.
                   return std::make_unique<UpdateCheckWindow>(AppBundleInfo{"1.2.3", "45"});
                 }});

  all.push_back({"MenuBarWithoutTrayMicrophoneDenied", [](World& w) {
                   w.appState.setHasMicPermission(false);
                   w.appState.setNotification(AppNotification{SessionManager::kMicrophoneNotice,
                                                              NotificationLevel::error});
                   return w.menuBar(true);
                 }});
  all.push_back({"MenuBarRecordingAfterALongDictation",
                 [](World& w) {
                   w.appState.setSessionState(SessionState::streaming);
                   w.appState.setHasMicPermission(true);
                   w.appState.setHasApiKey(true);
                   // The text is longer than one row can hold, which is why "menuBarCopyRow" is
                   // listed as a label that may be cut.
                   w.appState.setLastDictation(kLongDictation);
                   return w.menuBar();
                 },
                 {"menuBarCopyRow"}});
  all.push_back({"MenuBarPolishWarningWithoutKey", [](World& w) {
                   w.appState.setSessionState(SessionState::tailPolish);
                   w.appState.setHasMicPermission(true);
                   // The opposite extreme to the long dictation: a single character, with which
                   // the row must still look right next to the polish warning. Nothing may be cut
                   // in this case.
                   w.appState.setLastDictation(std::string("短"));
                   w.appState.setPolishWarning(
                       std::string(SessionManager::kPolishRateLimitedWarning));
                   return w.menuBar(true);
                 }});
  // The rows come and go while the window is open.
  all.push_back({"MenuBarChangingWhileOpen",
                 [](World& w) { return w.menuBar(true); },
                 {"menuBarCopyRow"},
                 1.0,
                 {},
                 [](World& w) {
                   // Runs between the two settling passes of the test, so the new rows appear in a
                   // window already laid out for fewer. A window that did not grow for them would
                   // show up as cut or squeezed text.
                   w.appState.setHasMicPermission(true);
                   w.appState.setSessionState(SessionState::tailPolish);
                   w.appState.setLastDictation(kLongDictation);
                   w.appState.setPolishWarning(
                       std::string(SessionManager::kPolishRateLimitedWarning));
                 }});
  all.push_back({"MenuBarNotice", [](World& w) {
                   w.appState.setHasMicPermission(true);
                   w.appState.setNotification(AppNotification{SessionManager::kSherpaMissingNotice,
                                                              NotificationLevel::warning});
                   return w.menuBar();
                 }});

  // Files of ours that could not be read at start: said in the menu-bar window beside what a
  // press lacks, and above the settings window's tabs, which show the defaults.
  const auto unreadableFiles = [](World& w) {
    // Each notice is filed under its own key, so the dictionary's notice below joins this one
    // instead of replacing it.
    w.appState.setFileNotice(
        "settings",
        "settings.json could not be read (line 3, column 1: unexpected '}'; expected string "
        "literal), so Vocalquill uses its default settings. The file was kept as "
        "settings.json.unreadable-2025-06-01 in ~/.config/Vocalquill: fix it there and rename it "
        "back to settings.json, and Vocalquill takes it up at once.");
    w.appState.setFileNotice(
        "dictionary",
        "dict.json could not be read (line 1, column 15: unexpected '}'; expected end of "
        "input), so no dictionary terms are used. The file was kept as "
        "dict.json.unreadable-2025-06-01 in ~/.local/share/Vocalquill: fix it there and rename it "
        "back to dict.json, and Vocalquill takes it up at once.");
  };
  // Counts a notice once for each visible label that contains it and compares the count with the
  // number of notices. With two notices, a missing one gives 1 and one repeated in a second label
  // gives 3, and both fail. Containment is enough, so a label may add words around the notice or
  // hold both.
  const auto showsEveryFileNotice = [](QWidget& window, World& w) {
    std::vector<std::string> shown;
    for (auto* label : window.findChildren<QLabel*>()) {
      if (!label->isVisible()) continue;
      for (const auto& notice : w.appState.fileNotices()) {
        if (label->text().toStdString().find(notice) != std::string::npos) shown.push_back(notice);
      }
    }
    EXPECT_EQ(shown.size(), w.appState.fileNotices().size());
  };
  // The helper lambda is captured by copy because cases() has returned by the time this runs, and
  // a reference to the local would dangle. The check passed at the end is copied into the row for
  // the same reason.
  all.push_back({"MenuBarUnreadableFiles",
                 [unreadableFiles](World& w) {
                   unreadableFiles(w);
                   w.appState.setDictationBlocker(
                       DictationBlocker{DictationBlocker::Reason::noSpeechModel,
                                        SessionManager::kSherpaMissingNoFallbackNotice,
                                        {},
                                        {}});
                   return w.menuBar(true);
                 },
                 {},
                 1.0,
                 showsEveryFileNotice});
  all.push_back({"SettingsUnreadableFiles",
                 [unreadableFiles](World& w) {
                   unreadableFiles(w);
                   return w.settings(SettingsTabKind::general);
                 },
                 {},
                 1.0,
                 showsEveryFileNotice});

  // The capsule after an hour of recording, and back at idle after a dictation that pasted and
  // one that did not.
  const struct {
    const char* title;
    SessionState state;
    DictationOutcome outcome;
    const char* status;
    // The default lets the other rows leave this value out; only the last one sets it.
    bool pictureNotKept = false;
  } overlayStates[] = {
      {"Recording", SessionState::streaming, DictationOutcome::pending, "錄音中"},
      {"Polishing", SessionState::tailPolish, DictationOutcome::pending, "處理中..."},
      {"Pasted", SessionState::idle, DictationOutcome::pasted, "已貼上"},
      {"NothingPasted", SessionState::idle, DictationOutcome::nothingPasted, "未貼上"},
      {"PastedPictureNotKept", SessionState::idle, DictationOutcome::pasted, "剪貼簿圖片未保留",
       true},
  };
  for (const auto& o : overlayStates) {
    all.push_back({std::string("Overlay") + o.title,
                   [o](World& w) {
                     // The content has to exist before the state changes below, so that it sees
                     // the session start and count its time. It goes into World because the widget
                     // returned from here refers to it.
                     w.overlayContent =
                         std::make_unique<DictationOverlayContent>(w.overlayState, w.overlayQueue);
                     auto overlay = std::make_unique<DictationOverlayWidget>(*w.overlayContent);
                     w.overlayState->setSessionState(SessionState::streaming);
                     // The virtual clock moves 59 minutes and 59 seconds at once, with no real
                     // waiting, so the recording time has four digits to fit in the capsule.
                     w.overlayQueue->advance(std::chrono::minutes(59) + std::chrono::seconds(59));
                     // The outcome is set while the session is still streaming, so that it is
                     // already known when the state turns idle and the capsule picks its closing
                     // words. The clipboard loss below is noted before that change for the same
                     // reason.
                     w.overlayState->setDictationOutcome(o.outcome);
                     if (o.pictureNotKept) {
                       // The outcome in this row is still "pasted", yet the expected words are
                       // those about the picture: the loss takes the place of the plain success
                       // text.
                       w.overlayState->noteClipboardLoss(ClipboardLoss{
                           ContentKind::picture, ClipboardSnapshot::Shortfall::tooLarge});
                     }
                     w.overlayState->setSessionState(o.state);
                     return overlay;
                   },
                   {},
                   1.0,
                   [status = QString::fromUtf8(o.status)](QWidget& window, World&) {
                     bool shown = false;
                     for (auto* label : window.findChildren<QLabel*>()) {
                       shown = shown || (label->isVisible() && label->text() == status);
                     }
                     EXPECT_TRUE(shown) << status.toStdString();
                   }});
  }

  // A dictation waiting for its model to load: no recording dot, no time.
  all.push_back({"OverlayWaitingForTheModel",
                 [](World& w) {
                   w.overlayContent =
                       std::make_unique<DictationOverlayContent>(w.overlayState, w.overlayQueue);
                   auto overlay = std::make_unique<DictationOverlayWidget>(*w.overlayContent);
                   // Set before the session starts, so the capsule does not begin as an ordinary
                   // recording. The five seconds that follow would show as a running time if the
                   // wait were counted as one.
                   w.overlayState->setDictationAwaitsModel(true);
                   w.overlayState->setSessionState(SessionState::streaming);
                   w.overlayQueue->advance(std::chrono::seconds(5));
                   return overlay;
                 },
                 {},
                 1.0,
                 [](QWidget& window, World&) {
                   bool shown = false;
                   for (auto* label : window.findChildren<QLabel*>()) {
                     shown = shown || (label->isVisible() && label->text() == "載入模型中...");
                     // A colon marks a time such as "0:05", and the waiting words contain none, so
                     // any visible colon means the clock is showing.
                     EXPECT_FALSE(label->isVisible() && label->text().contains(':'))
                         << label->text().toStdString();
                   }
                   EXPECT_TRUE(shown);
                 }});

  // Text that did not reach the application, for each place it was left: the words on how to
  // paste it by hand fit the capsule, and the polish badge.
  const UnpastedText unpastedTexts[] = {
      {"Deaf-window", Selection::primary, true, ""},
      {"Deaf-window", Selection::clipboard, true, "Ctrl+V"},
      {"Deaf-window", std::nullopt, true, ""},
  };
  for (std::size_t i = 0; i < std::size(unpastedTexts); ++i) {
    const UnpastedText text = unpastedTexts[i];
    // The expected words come from the same function the application uses. The check thus proves
    // that they reach the capsule whole, not what they say, and a new wording needs no change
    // here.
    const QString words = QString::fromStdString(unpastedShortText(text, UnpastedKind::dictation));
    all.push_back({"OverlayUnpasted" + std::to_string(i),
                   [text](World& w) {
                     w.overlayContent =
                         std::make_unique<DictationOverlayContent>(w.overlayState, w.overlayQueue);
                     auto overlay = std::make_unique<DictationOverlayWidget>(*w.overlayContent);
                     w.overlayState->setSessionState(SessionState::streaming);
                     // Noted between streaming and idle, as in a real dictation, so the words are
                     // ready when the capsule shows how the session ended.
                     w.overlayState->noteUnpasted(text);
                     w.overlayState->setSessionState(SessionState::idle);
                     return overlay;
                   },
                   {},
                   1.0,
                   [words](QWidget& window, World&) {
                     bool shown = false;
                     for (auto* label : window.findChildren<QLabel*>()) {
                       shown = shown || (label->isVisible() && label->text() == words);
                     }
                     EXPECT_TRUE(shown) << words.toStdString();
                   }});
    // The badge needs no check of its own: it holds one text, and the layout check reports it if
    // it is cut. It uses the wording for polished text, with a warning sign in front that takes up
    // width too.
    all.push_back({"BadgeUnpasted" + std::to_string(i), [text](World&) {
                     auto badge = std::make_unique<PolishBadgeWidget>();
                     badge->setText("⚠ " + unpastedShortText(text, UnpastedKind::polishedText));
                     badge->setErrorLook(true);
                     return badge;
                   }});
  }

  // A refused press, for each reason: the longest of the few words must fit the capsule.
  for (auto reason :
       {DictationBlocker::Reason::noSpeechModel, DictationBlocker::Reason::speechModelFailed,
        DictationBlocker::Reason::noSpeechEngine, DictationBlocker::Reason::noMicrophone,
        DictationBlocker::Reason::noKeyListener}) {
    const QString text = QString::fromStdString(DictationOverlayContent::refusalText(reason));
    // The number is the enumerator's value, which keeps the names distinct. Reordering the
    // enumeration renames these tests.
    all.push_back({"OverlayRefused" + std::to_string(static_cast<int>(reason)),
                   [reason](World& w) {
                     w.overlayContent =
                         std::make_unique<DictationOverlayContent>(w.overlayState, w.overlayQueue);
                     // No session is started: a refused press shows its words without a recording,
                     // so the refusal alone has to make the capsule visible with the right text.
                     w.overlayContent->setRefusal(reason);
                     return std::make_unique<DictationOverlayWidget>(*w.overlayContent);
                   },
                   {},
                   1.0,
                   [text](QWidget& window, World&) {
                     bool shown = false;
                     for (auto* label : window.findChildren<QLabel*>()) {
                       shown = shown || (label->isVisible() && label->text() == text);
                       // Neither the recording time nor anything else beside the words.
                       EXPECT_FALSE(label->isVisible() && label->text().contains(':') &&
                                    label->text() != text)
                           << label->text().toStdString();
                     }
                     EXPECT_TRUE(shown) << text.toStdString();
                   }});
  }

  all.push_back({"SupportFormNotSetUp", [](World& w) {
                   // The webhook address is left unset, which is what makes the form show itself
                   // as not set up. The next case supplies one.
                   SupportSheetDependencies dependencies;
                   dependencies.environment = w.environment();
                   dependencies.app = AppBundleInfo::main();
                   return std::make_unique<SupportBundleSheetWidget>(dependencies);
                 }});

  all.push_back({"SupportFormFailed", [](World& w) {
                   SupportSheetDependencies dependencies;
                   dependencies.environment = w.environment();
                   dependencies.app = AppBundleInfo::main();
                   dependencies.osVersion = "Debian GNU/Linux 12 (bookworm)";
                   dependencies.webhookURL = [] {
                     // A loopback address whose path is not the model list, so a request for it
                     // that reaches GeminiLike gets the 400 answer and the form ends in its failed
                     // state.
                     return std::optional<std::string>("http://127.0.0.1:1/api/webhooks/1/x");
                   };
                   auto form = std::make_unique<SupportBundleSheetWidget>(dependencies);
                   form->emailField()->setText("ada@example.com");
                   form->descriptionField()->setPlainText(QString::fromStdString(kLongDictation));
                   form->attachSwitch()->setChecked(false);
                   // Submitted after the fields are filled and before the window is shown; work it
                   // leaves on the queues is done when the test drains them, so the failure is on
                   // screen by the time the layout is checked.
                   form->sheet().submitReport();
                   return form;
                 }});
  return all;
}

class ViewLayout : public ::testing::TestWithParam<LayoutCase> {
 protected:
  // The application object is made once for the suite, and only when the program has not made one
  // already, since Qt allows a single instance.
  static void SetUpTestSuite() {
    if (QApplication::instance() == nullptr) {
      // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
      // static; locals would be gone when this function returns.
      static int argc = 1;
      static char name[] = "test_view_layout";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);  // lives for the process
    }
  }
  // The font belongs to the whole application, so a case with a larger one would change the size
  // of those after it. TearDown puts it back even when the test body fails.
  void SetUp() override { defaultFont_ = QApplication::font(); }
  void TearDown() override { QApplication::setFont(defaultFont_); }

  QFont defaultFont_;
};

TEST_P(ViewLayout, LooksFinishedAtItsRealSize) {
  const LayoutCase& c = GetParam();
  if (c.fontScale != 1.0) {
    QFont larger = QApplication::font();
    // A default of 10 points becomes 13.5 at 1.35. This comes before the window is built, so its
    // widgets are measured with the larger font from the start.
    larger.setPointSizeF(larger.pointSizeF() * c.fontScale);
    QApplication::setFont(larger);
  }
  // Declared before the window, so it is destroyed after it even if the test is left early; the
  // windows refer to its state, queues and overlay content.
  World world;
  std::unique_ptr<QWidget> window = c.build(world);
  // Draining World's queues while the window settles lets results that a case left pending, such
  // as a scan or a key check, arrive before anything is measured.
  vqapp::testing::showAndSettle(*window, [&] { world.drain(); });
  if (c.whileShown) {
    c.whileShown(world);
    vqapp::testing::showAndSettle(*window, [&] { world.drain(); });
  }

  const auto problems = vqapp::testing::layoutProblems(*window, {c.mayElide});
  std::string listed;
  // Lists at most 25 problems to keep the output readable; the message still gives the full
  // number.
  for (std::size_t i = 0; i < problems.size() && i < 25; ++i) listed += "\n  " + problems[i];
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:" << listed;
  // Runs after the layout has settled because several checks compare positions or visibility. It
  // runs even when problems were found, so one run reports both.
  if (c.check) c.check(*window, world);
  // The window goes first and the queues are drained after it, so work still waiting runs while
  // World is alive but no longer has a window to show in.
  window.reset();
  world.drain();
}

// The lambda gives each test its case name instead of a number, for example
// "WindowsAndTabs/ViewLayout.LooksFinishedAtItsRealSize/UpdateCheck", so a single state can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(WindowsAndTabs, ViewLayout, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace vqapp
