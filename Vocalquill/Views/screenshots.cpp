// Renders the shell's windows into PNG files, for looking at the user interface without a
// desktop:
//
//   vq_screenshots <output folder>
//
// Each window is shown at the size it has in the application and laid out by a running event
// loop before it is grabbed; a page taller than its window is also grabbed once per further
// screenful, scrolled ("name_2.png", "name_3.png", ...). The views are built on their real view
// models, in states a user reaches: settings and keychain in memory, the core's own folder scan
// of a notes folder written here, the real HTTP layer against a closed local port where a
// download fails, and provider answers shaped like the providers' own.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>

#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/Engines/whisper_hub_fetch.hpp"
#include "Vocalquill/Platform/Linux/curl_http.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_pasteboard.hpp"
#include "Vocalquill/Platform/Testing/virtual_main_queue.hpp"
#include "Vocalquill/Services/api_key_store.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"
#include "Vocalquill/Views/Testing/settings_doubles.hpp"
#include "Vocalquill/Views/about_tab_widget.hpp"
#include "Vocalquill/Views/dictation_overlay_widget.hpp"
#include "Vocalquill/Views/dictionary_tab_widget.hpp"
#include "Vocalquill/Views/general_tab_widget.hpp"
#include "Vocalquill/Views/menu_bar_widget.hpp"
#include "Vocalquill/Views/provider_tab_widget.hpp"
#include "Vocalquill/Views/update_check_window.hpp"

namespace {

using namespace vqapp;
namespace fs = std::filesystem;

// Answers shaped like the providers' own, without a network: Gemini's model list and key check.
class CannedProviders final : public Http {
 public:
  HttpOutcome perform(const HttpExchange& exchange) override {
    HttpOutcome outcome;
    outcome.status = 200;
    if (exchange.url.find("/v1beta/models?") != std::string::npos) {
      outcome.body = R"({"models":[
        {"name":"models/gemini-2.5-flash","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-2.5-flash-lite","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent"]},
        {"name":"models/text-embedding-004","supportedGenerationMethods":["embedContent"]}]})";
    } else if (exchange.url.find(":generateContent") != std::string::npos) {
      outcome.body = R"({"candidates":[{"content":{"parts":[{"text":"OK"}]}}]})";
    } else if (exchange.url.find("/api/webhooks/") != std::string::npos) {
      outcome.status = exchange.body.find("refuse") != std::string::npos ? 429 : 204;
    } else {
      outcome.body = "{}";
    }
    return outcome;
  }
};

// Runs the event loop until the queues have nothing left to run and the posted events (the
// forms' rebuilds, deferred deletes) are done.
void settle(const std::vector<testing::ManualQueue*>& queues) {
  QEventLoop loop;
  int quietTurns = 0;
  QTimer turn;
  turn.setInterval(0);
  QObject::connect(&turn, &QTimer::timeout, &loop, [&] {
    int ran = 0;
    for (auto* queue : queues) ran += queue->runPending();
    quietTurns = ran > 0 ? 0 : quietTurns + 1;
    if (quietTurns >= 5) loop.quit();
  });
  turn.start();
  loop.exec();
}

struct Scene : testing::SettingsDoubles {
  SettingsEnvironment environment() {
    return SettingsDoubles::environment(std::make_shared<CannedProviders>());
  }
  void settle() { ::settle({network.get(), main.get()}); }
};

class Shots {
 public:
  explicit Shots(fs::path folder) : folder_(std::move(folder)) {}

  // Shows `window`, lets the event loop lay it out, and grabs it; then, while a page of it
  // scrolls, one more picture per further screenful.
  void take(QWidget& window, const std::string& name, const std::function<void()>& settled) {
    window.show();
    settled();
    save(window, name + ".png");
    QScrollArea* page = scrollingPage(window);
    if (page == nullptr) return;
    QScrollBar* bar = page->verticalScrollBar();
    // Each further picture overlaps the previous one by a little, so nothing falls between.
    const int step = std::max(1, page->viewport()->height() - 40);
    for (int part = 2; bar->value() < bar->maximum(); ++part) {
      bar->setValue(std::min(bar->maximum(), bar->value() + step));
      settled();
      save(window, name + "_" + std::to_string(part) + ".png");
    }
    bar->setValue(0);
  }

  bool ok() const { return ok_; }

 private:
  // The largest visible area that scrolls vertically.
  static QScrollArea* scrollingPage(QWidget& window) {
    QScrollArea* best = nullptr;
    for (auto* area : window.findChildren<QScrollArea*>()) {
      if (!area->isVisible() || area->verticalScrollBar()->maximum() == 0) continue;
      if (best == nullptr || area->height() > best->height()) best = area;
    }
    return best;
  }

  void save(QWidget& window, const std::string& file) {
    const fs::path path = folder_ / file;
    QPixmap picture;
    if (window.testAttribute(Qt::WA_TranslucentBackground)) {
      // A see-through panel (the overlay): its own shape on a transparent picture.
      picture = QPixmap(window.size() * window.devicePixelRatioF());
      picture.setDevicePixelRatio(window.devicePixelRatioF());
      picture.fill(Qt::transparent);
      window.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    } else {
      picture = window.grab();
    }
    const bool saved = picture.save(QString::fromStdString(path.string()), "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", path.c_str());
    ok_ = ok_ && saved;
  }

  fs::path folder_;
  bool ok_ = true;
};

// A settings window whose tab of `kind` is `page`; the other tabs are the application's own.
std::unique_ptr<SettingsWindow> settingsWindow(Scene& scene, SettingsTabKind kind,
                                               std::function<QWidget*()> page) {
  return scene.settingsWindow(scene.environment(), kind, std::move(page));
}

void writeFile(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A notes folder like a user's: a fortnight of work logs in Chinese and English, with front
// matter, headings, bold terms, code and links that recur from note to note.
fs::path writeNotes(const fs::path& vault) {
  const char* bold[] = {"Kubernetes", "Prometheus", "Grafana",
                        "語音辨識",   "Qwen3-ASR",  "Silero",
                        "Gemini",     "潤飾流程",   "HorizontalPodAutoscaler"};
  const char* code[] = {"kubectl", "RollingUpdate", "generateContent", "push_to_talk"};
  const char* links[] = {"Helm Chart", "VAD 調校", "部署檢查清單"};
  for (int day = 1; day <= 14; ++day) {
    std::string note = "---\ntags: [worklog, " + std::string(day % 2 ? "devops" : "asr") +
                       "]\n---\n# Daily log\n\n";
    for (int i = 0; i < 4; ++i) {
      note += "今天處理 **" + std::string(bold[(day + i * 2) % 9]) + "**，用 `" +
              code[(day + i) % 4] + "` 確認，細節見 [[" + links[(day * i) % 3] + "]]。\n";
    }
    note += "\n## Latency review\n\nP95 latency 仍偏高，明天再看 **Grafana** dashboard。\n";
    writeFile(
        vault / "Daily" /
            ("2024-06-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + " 工作日誌.md"),
        note);
  }
  return vault;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const fs::path out = fs::absolute(argv[1]);
  std::error_code error;
  fs::create_directories(out, error);
  // The settings, the local-model folders, the dictionary file and the notes live in a scratch
  // home, never the user's.
  const fs::path home = fs::temp_directory_path() / ("vq-screenshots-" + std::to_string(getpid()));
  fs::remove_all(home, error);
  fs::create_directories(home, error);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
  QApplication app(argc, argv);
  Shots shots(out);

  {
    // The window as a new user opens it, on its first tab.
    Scene scene;
    auto window = settingsWindow(scene, SettingsTabKind::general, nullptr);
    shots.take(*window, "settings_window", [&] { scene.settle(); });
  }

  for (const auto& engine : GeneralTab::kEngines) {
    // Each engine as chosen; the local engines with their model section and voice activity.
    Scene scene;
    settings::write(*scene.defaults, settings::sttProvider, engine.value);
    settings::write(*scene.defaults, settings::customTerms,
                    {"Vocalquill", "Kubernetes", "語音輸入"});
    auto downloads =
        WhisperDownloadService::make(scene.main, scene.network, ModelSources::builtIn());
    auto tab = GeneralTab::make({scene.defaults, nullptr, nullptr, downloads, nullptr}, {}, {});
    tab->setVadAdvancedExpanded(true);
    auto window = settingsWindow(scene, SettingsTabKind::general,
                                 [tab] { return new GeneralTabWidget(tab); });
    shots.take(*window, "general_tab_" + std::string(engine.value), [&] { scene.settle(); });
  }
  {
    // A Whisper download from a model hub that cannot be reached: the message and "Retry".
    Scene scene;
    settings::write(*scene.defaults, settings::sttProvider, "LocalWhisper");
    ModelSources sources = ModelSources::builtIn();
    sources.whisperModelHub = "http://127.0.0.1:9";
    auto downloads =
        WhisperDownloadService::make(scene.main, scene.network, sources,
                                     makeWhisperHubFetch(std::make_shared<CurlHttp>(), sources));
    auto tab = GeneralTab::make({scene.defaults, nullptr, nullptr, downloads, nullptr}, {}, {});
    tab->downloadWhisperModel();
    auto window = settingsWindow(scene, SettingsTabKind::general,
                                 [tab] { return new GeneralTabWidget(tab); });
    shots.take(*window, "general_tab_whisper_failed", [&] { scene.settle(); });
  }
  {
    // A local model that does not fit on the disk: the manager's own message and "Retry".
    Scene scene;
    settings::write(*scene.defaults, settings::sttProvider, "FunASR");
    auto models = SherpaONNXDownloadManager::create(
        {scene.main, std::make_shared<CurlHttp>(), ModelSources::builtIn(),
         [](const fs::path&) -> std::int64_t { return 512; }});
    auto tab = GeneralTab::make({scene.defaults, models, nullptr, nullptr, nullptr}, {}, {});
    tab->pressSherpaButton(SherpaONNXModel::funASR_Nano_2512);
    auto window = settingsWindow(scene, SettingsTabKind::general,
                                 [tab] { return new GeneralTabWidget(tab); });
    shots.take(*window, "general_tab_sherpa_failed", [&] { scene.settle(); });
  }
  {
    // A notes folder scanned by the core: the outcome and the terms unfolded. The notes are in
    // the scratch home; the window shows the folder where a user's own vault would be.
    Scene scene;
    const fs::path vault = writeNotes(home / "Documents" / "Obsidian Vault");
    auto scanner = DictionaryScanner::make(
        scene.main, scene.network, [vault](const std::string&, const std::string& output) {
          return DictionaryScanner::scanWithCore(vault.string(), output);
        });
    auto tab = DictionaryTab::make({scene.defaults, scanner, {}}, {});
    tab->chooseFolder("/home/ada/Documents/Obsidian Vault");
    tab->scanNow();
    scene.settle();
    tab->setShowTerms(true);
    auto window = settingsWindow(scene, SettingsTabKind::dictionary,
                                 [tab] { return new DictionaryTabWidget(tab); });
    shots.take(*window, "dictionary_tab", [&] { scene.settle(); });
  }
  {
    // A note that cannot be read (a link whose target is gone): the core's error as shown.
    Scene scene;
    const fs::path vault = writeNotes(home / "Documents" / "Team Wiki");
    fs::create_directories(vault / "Projects", error);
    fs::create_symlink(home / "Dropbox" / "moved away.md",
                       vault / "Projects" / "2024 Q3 Kubernetes migration retrospective.md", error);
    auto scanner = DictionaryScanner::make(scene.main, scene.network);
    auto tab = DictionaryTab::make(
        {scene.defaults, scanner, [home] { return home / "failed-scan-dict.json"; }}, {});
    tab->chooseFolder(vault.string());
    tab->scanNow();
    auto window = settingsWindow(scene, SettingsTabKind::dictionary,
                                 [tab] { return new DictionaryTabWidget(tab); });
    shots.take(*window, "dictionary_tab_read_error", [&] { scene.settle(); });
  }
  {
    // No key stored yet: the warning.
    Scene scene;
    auto window = settingsWindow(scene, SettingsTabKind::provider, nullptr);
    shots.take(*window, "provider_tab", [&] { scene.settle(); });
  }
  {
    // A key stored earlier: "Key configured" and the listed models.
    Scene scene;
    keychainSave(*scene.keychain, "api-key", "gemini", "screenshot-key");
    auto window = settingsWindow(scene, SettingsTabKind::provider, nullptr);
    shots.take(*window, "provider_tab_key_configured", [&] { scene.settle(); });
  }
  {
    // A key just checked and saved: the green outcome under the key field.
    Scene scene;
    auto tab = ProviderTab::make(scene.appState, nullptr, scene.environment());
    auto window = settingsWindow(scene, SettingsTabKind::provider,
                                 [tab] { return new ProviderTabWidget(tab); });
    window->show();
    scene.settle();
    tab->setApiKey("screenshot-key");
    tab->saveAndVerifyKey();
    shots.take(*window, "provider_tab_key_verified", [&] { scene.settle(); });
  }
  {
    // As on this desktop: no input device (the sound settings can be opened), no system speech
    // recognition, the desktop's accessibility switch off.
    Scene scene;
    scene.permissions->linuxMeanings = true;
    scene.permissions->microphone = AuthorizationStatus::denied;
    scene.accessibility->trusted = false;
    auto environment = scene.environment();
    static_cast<testing::RecordingUrlOpener&>(*environment.urlOpener).hasSoundSettings = true;
    auto window = scene.settingsWindow(environment, SettingsTabKind::permissions, nullptr);
    shots.take(*window, "permissions_tab", [&] { scene.settle(); });
  }
  {
    // An installed model that the engine could not load: failed, with the reason and Delete.
    Scene scene;
    settings::write(*scene.defaults, settings::sttProvider, "FunASR");
    fs::create_directories(installDirectory(SherpaONNXModel::funASR_Nano_2512), error);
    SherpaONNXDownloadManager::Environment installed;
    installed.main = scene.main;
    installed.http = std::make_shared<CurlHttp>();
    auto models = SherpaONNXDownloadManager::create(std::move(installed));
    scene.appState.setDictationBlocker(DictationBlocker{
        DictationBlocker::Reason::speechModelFailed, "", "fun-asr-nano-2512",
        "model load failed: sherpa-onnx could not create the Fun-ASR Nano recognizer: Protobuf "
        "parsing failed."});
    auto tab = GeneralTab::make(
        {scene.defaults, models, nullptr, nullptr, nullptr, nullptr, &scene.appState}, {}, {});
    auto window = settingsWindow(scene, SettingsTabKind::general,
                                 [tab] { return new GeneralTabWidget(tab); });
    shots.take(*window, "general_tab_model_failed", [&] { scene.settle(); });
    fs::remove_all(installDirectory(SherpaONNXModel::funASR_Nano_2512), error);
  }
  {
    Scene scene;
    auto window = settingsWindow(scene, SettingsTabKind::about, nullptr);
    shots.take(*window, "about_tab", [&] { scene.settle(); });
  }
  {
    // The tray window in the states a user meets; without a tray it stands alone and says so.
    struct MenuState {
      const char* file;
      SessionState state;
      bool mic, key, standalone;
      std::optional<std::string> last, warning;
      std::optional<AppNotification> notice;
      std::optional<DictationBlocker> blocker = std::nullopt;
      bool accessibility = true;
    };
    const MenuState states[] = {
        {"menu_bar_idle", SessionState::idle, true, true, false, std::nullopt, std::nullopt,
         std::nullopt},
        {"menu_bar_no_key", SessionState::idle, true, false, false, std::nullopt, std::nullopt,
         AppNotification{"Dictation complete (polish disabled).", NotificationLevel::info}},
        {"menu_bar_recording", SessionState::streaming, true, true, false,
         std::string(
             "我們今天把 Kubernetes 的 deployment 改成 rolling update，然後再看一下 latency"),
         std::nullopt, std::nullopt},
        {"menu_bar_polishing", SessionState::tailPolish, true, true, false,
         std::string("Short note"), std::string(SessionManager::kPolishRateLimitedWarning),
         AppNotification{SessionManager::kPolishRateLimitedWarning, NotificationLevel::warning}},
        // A fresh installation: no model yet, the desktop's accessibility off.
        {"menu_bar_no_model", SessionState::idle, true, false, false, std::nullopt, std::nullopt,
         std::nullopt,
         DictationBlocker{DictationBlocker::Reason::noSpeechModel,
                          SessionManager::kSherpaMissingNoFallbackNotice,
                          {},
                          {}},
         false},
        {"menu_bar_model_failed", SessionState::idle, true, true, false, std::nullopt, std::nullopt,
         std::nullopt,
         DictationBlocker{DictationBlocker::Reason::speechModelFailed,
                          "Fun-ASR Nano-2512 (int8) failed to load: model load failed: "
                          "sherpa-onnx could not create the Fun-ASR Nano recognizer: Protobuf "
                          "parsing failed. Delete it in Settings → General and download it "
                          "again.",
                          "fun-asr-nano-2512",
                          {}}},
        {"menu_bar_no_tray", SessionState::idle, false, true, true, std::nullopt, std::nullopt,
         std::nullopt,
         DictationBlocker{
             DictationBlocker::Reason::noMicrophone, SessionManager::kNoMicrophoneNotice, {}, {}}},
    };
    for (const auto& s : states) {
      AppState appState;
      UpdaterService updater;
      testing::MemoryPasteboard pasteboard;
      appState.setSessionState(s.state);
      appState.setHasMicPermission(s.mic);
      appState.setHasApiKey(s.key);
      appState.setLastDictation(s.last);
      appState.setPolishWarning(s.warning);
      appState.setNotification(s.notice);
      appState.setDictationBlocker(s.blocker);
      appState.setHasAccessibilityPermission(s.accessibility);
      MenuBarWidget window(MenuBarView(appState, updater, pasteboard));
      window.setStandalone(s.standalone);
      shots.take(window, s.file, [] { settle({}); });
    }
  }
  {
    // The dictation overlay: recording for 75 seconds, polishing, pasted; then a dictation that
    // pasted nothing, and one whose text the application did not take.
    auto appState = std::make_shared<AppState>();
    auto main = std::make_shared<testing::VirtualMainQueue>();
    DictationOverlayContent content(appState, main);
    DictationOverlayWidget overlay(content);
    appState->setSessionState(SessionState::streaming);
    main->advance(std::chrono::seconds(75));
    shots.take(overlay, "overlay_recording", [] { settle({}); });
    appState->setSessionState(SessionState::tailPolish);
    shots.take(overlay, "overlay_polishing", [] { settle({}); });
    appState->notePasted();
    appState->setSessionState(SessionState::idle);
    shots.take(overlay, "overlay_pasted", [] { settle({}); });
    appState->setDictationOutcome(DictationOutcome::nothingPasted);
    shots.take(overlay, "overlay_not_pasted", [] { settle({}); });
    // Text the application did not take, waiting on the primary selection.
    appState->noteUnpasted(UnpastedText{"Emacs", Selection::primary, true, ""});
    shots.take(overlay, "overlay_unpasted", [] { settle({}); });
    // A dictation waiting for its model to finish loading.
    appState->setDictationAwaitsModel(true);
    appState->setSessionState(SessionState::streaming);
    shots.take(overlay, "overlay_waiting_for_model", [] { settle({}); });
    appState->setDictationAwaitsModel(false);
    appState->setSessionState(SessionState::idle);
    // Presses that could not record: no speech model, a model that did not load.
    content.setRefusal(DictationBlocker::Reason::noSpeechModel);
    shots.take(overlay, "overlay_refused_no_model", [] { settle({}); });
    content.setRefusal(DictationBlocker::Reason::speechModelFailed);
    shots.take(overlay, "overlay_refused_load_failed", [] { settle({}); });
  }
  {
    UpdateCheckWindow window(AppBundleInfo::main());
    shots.take(window, "update_check", [] { settle({}); });
  }
  {
    // The support form in each of its phases.
    auto sheetScene = [&](const char* file, const char* description, bool submit, bool finish) {
      Scene scene;
      SupportSheetDependencies dependencies;
      dependencies.environment = scene.environment();
      dependencies.app = AppBundleInfo::main();
      dependencies.osVersion = "Debian GNU/Linux 12 (bookworm)";
      dependencies.webhookURL = [] {
        return std::optional<std::string>("http://127.0.0.1:9/api/webhooks/1/screenshot");
      };
      SupportBundleSheetWidget form(dependencies);
      form.emailField()->setText(QStringLiteral("ada@example.com"));
      form.descriptionField()->setPlainText(QString::fromUtf8(description));
      form.attachSwitch()->setChecked(false);
      if (submit) form.sheet().submitReport();
      shots.take(form, file, [&] {
        if (finish) {
          scene.settle();
        } else {
          settle({});
        }
      });
      // A report still on its way holds the form's work on the queues: let it end.
      scene.settle();
    };
    sheetScene("support_form", "Dictation stops after a few seconds with the local engine.", false,
               false);
    sheetScene("support_submitting", "Dictation stops after a few seconds.", true, false);
    sheetScene("support_success", "Dictation stops after a few seconds.", true, true);
    sheetScene("support_failed", "refuse", true, true);
  }
  {
    // No report address in this build: said at once, nothing to submit.
    Scene scene;
    SupportSheetDependencies dependencies;
    dependencies.environment = scene.environment();
    dependencies.app = AppBundleInfo::main();
    SupportBundleSheetWidget form(dependencies);
    shots.take(form, "support_not_set_up", [] { settle({}); });
  }
  fs::remove_all(home, error);
  return shots.ok() ? 0 : 1;
}
