// Renders every window, tab and panel of the shell offscreen into PNG files, for looking at the
// user interface without a desktop:
//
//   vq_screenshots <output folder>
//
// Each view is built on in-memory settings and keychain, with canned provider answers, so the
// pictures show the states a user meets (no key stored; a key stored and the models listed).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QTabWidget>

#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_keychain.hpp"
#include "Vocalquill/Platform/Testing/recording_url_opener.hpp"
#include "Vocalquill/Platform/Testing/scripted_accessibility.hpp"
#include "Vocalquill/Platform/Testing/scripted_permissions.hpp"
#include "Vocalquill/Services/api_key_store.hpp"
#include "Vocalquill/Views/dictionary_tab_widget.hpp"
#include "Vocalquill/Views/general_tab_widget.hpp"
#include "Vocalquill/Views/permissions_tab_widget.hpp"
#include "Vocalquill/Platform/Testing/memory_pasteboard.hpp"
#include "Vocalquill/Views/about_tab_widget.hpp"
#include "Vocalquill/Views/menu_bar_widget.hpp"
#include "Vocalquill/Views/provider_tab_widget.hpp"
#include "Vocalquill/Views/settings_window.hpp"

namespace {

using namespace vqapp;

// Answers like the providers would, without a network.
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
    } else if (exchange.url.find("/api/webhooks/") != std::string::npos) {
      outcome.status = exchange.body.find("refuse") != std::string::npos ? 429 : 204;
    } else {
      outcome.body = "{}";
    }
    return outcome;
  }
};

struct Scene {
  std::shared_ptr<testing::ManualQueue> main = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<testing::ManualQueue> network = std::make_shared<testing::ManualQueue>();
  std::shared_ptr<testing::MemoryKeychain> keychain = std::make_shared<testing::MemoryKeychain>();
  std::shared_ptr<testing::MemoryDefaults> defaults = std::make_shared<testing::MemoryDefaults>();
  AppState appState;

  SettingsEnvironment environment() {
    return {
        main, network, defaults, keychain, std::make_shared<CannedProviders>(), ProviderOrigins{}};
  }
  void settle() {
    for (int round = 0; round < 10; ++round) {
      network->runPending();
      main->runPending();
      QApplication::processEvents();
    }
  }
};

bool save(QWidget& widget, const std::filesystem::path& file) {
  widget.show();
  QApplication::processEvents();
  bool ok = widget.grab().save(QString::fromStdString(file.string()), "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", file.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  std::filesystem::path out = argv[1];
  std::error_code error;
  std::filesystem::create_directories(out, error);
  bool ok = true;

  {
    // The window as a new user opens it: no key, the provider tab's warning.
    Scene scene;
    SettingsWindow window(SettingsView(scene.appState, nullptr, nullptr, nullptr, nullptr),
                          scene.environment());
    scene.settle();
    ok = save(window, out / "settings_window.png") && ok;
  }
  {
    // A stored key: "Key configured", the listed models and the outcome texts.
    Scene scene;
    keychainSave(*scene.keychain, "api-key", "gemini", "screenshot-key");
    auto tab = ProviderTab::make(scene.appState, nullptr, scene.environment());
    ProviderTabWidget widget(tab);
    widget.resize(SettingsView::kWidth, 640);
    widget.show();
    scene.settle();
    ok = save(widget, out / "provider_tab_key_configured.png") && ok;
  }
  {
    // A key just checked and saved: the green outcome under the key field.
    Scene scene;
    auto tab = ProviderTab::make(scene.appState, nullptr, scene.environment());
    ProviderTabWidget widget(tab);
    widget.resize(SettingsView::kWidth, 640);
    widget.show();
    tab->setApiKey("screenshot-key");
    tab->saveAndVerifyKey();
    scene.settle();
    ok = save(widget, out / "provider_tab_key_verified.png") && ok;
  }
  // The local-model folders and the dictionary file live in a scratch folder, never the user's.
  auto scratch = out / ".scratch";
  std::filesystem::remove_all(scratch, error);
  std::filesystem::create_directories(scratch, error);
  setenv("XDG_DATA_HOME", scratch.c_str(), 1);
  setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);

  for (const auto& engine : GeneralTab::kEngines) {
    // Each engine as chosen; the local engines with their model section and voice activity.
    Scene scene;
    scene.defaults->set("sttProvider", std::string(engine.value));
    scene.defaults->set("customTerms", std::vector<std::string>{"Vocalquill", "Kubernetes"});
    auto downloads =
        WhisperDownloadService::make(scene.main, scene.network, ModelSources::builtIn());
    auto tab = GeneralTab::make({scene.defaults, nullptr, nullptr, downloads, nullptr}, {}, {});
    GeneralTabWidget widget(tab);
    widget.resize(SettingsView::kWidth, 820);
    widget.show();
    tab->setVadAdvancedExpanded(true);
    scene.settle();
    ok = save(widget, out / ("general_tab_" + std::string(engine.value) + ".png")) && ok;
  }
  {
    // A Whisper download that failed: the message and "Retry".
    Scene scene;
    scene.defaults->set("sttProvider", std::string("LocalWhisper"));
    auto downloads =
        WhisperDownloadService::make(scene.main, scene.network, ModelSources::builtIn());
    auto tab = GeneralTab::make({scene.defaults, nullptr, nullptr, downloads, nullptr}, {}, {});
    GeneralTabWidget widget(tab);
    widget.resize(SettingsView::kWidth, 640);
    widget.show();
    tab->downloadWhisperModel();
    scene.settle();
    ok = save(widget, out / "general_tab_whisper_failed.png") && ok;
  }
  {
    // A scanned notes folder: the outcome and the first terms unfolded.
    Scene scene;
    auto dict = scratch / "screenshot_dict.json";
    {
      std::ofstream file(dict);
      file << "{\"entries\":[";
      for (int i = 0; i < 130; ++i) {
        file << (i ? "," : "") << "{\"term\":\"Term" << i << "\",\"source\":\"notes/n" << i % 7
             << ".md\",\"count\":" << (i % 9 + 1) << "}";
      }
      file << "]}";
    }
    auto scanner = DictionaryScanner::make(
        scene.main, scene.network, [](const std::string&, const std::string&) -> ScanOutcome {
          return FfiScanResult{12, 130, ""};
        });
    auto tab = DictionaryTab::make({scene.defaults, scanner, [dict] { return dict; }}, {});
    DictionaryTabWidget widget(tab);
    widget.resize(SettingsView::kWidth, 640);
    widget.show();
    tab->chooseFolder("/home/user/Documents/Obsidian Vault");
    tab->scanNow();
    scene.settle();
    tab->setShowTerms(true);
    scene.settle();
    ok = save(widget, out / "dictionary_tab.png") && ok;
  }
  {
    // Microphone denied, speech never asked, accessibility not trusted.
    Scene scene;
    auto permissions = std::make_shared<vqapp::testing::ScriptedPermissions>();
    permissions->microphone = AuthorizationStatus::denied;
    permissions->speech = AuthorizationStatus::notDetermined;
    auto ax = std::make_shared<vqapp::testing::ScriptedAccessibility>();
    ax->trusted = false;
    auto tab = PermissionsTab::make(
        {scene.main, permissions, ax, std::make_shared<vqapp::testing::RecordingUrlOpener>()});
    PermissionsTabWidget widget(tab);
    widget.resize(SettingsView::kWidth, 480);
    widget.show();
    scene.settle();
    ok = save(widget, out / "permissions_tab.png") && ok;
  }
  std::filesystem::remove_all(scratch, error);
  {
    // The tray window in each state a user meets.
    struct MenuState {
      const char* file;
      SessionState state;
      bool mic, key;
      std::optional<std::string> last, warning;
      std::optional<AppNotification> notice;
    };
    const MenuState states[] = {
        {"menu_bar_idle_no_mic.png", SessionState::idle, false, false, std::nullopt, std::nullopt,
         std::nullopt},
        {"menu_bar_idle_no_key.png", SessionState::idle, true, false, std::nullopt, std::nullopt,
         AppNotification{"Local model not installed; using the system recognizer.",
                         NotificationLevel::warning}},
        {"menu_bar_recording.png", SessionState::streaming, true, true,
         std::string("我們今天把 Kubernetes 的 deployment 改成 rolling update，然後再看一下 latency"),
         std::nullopt, std::nullopt},
        {"menu_bar_polishing.png", SessionState::tailPolish, true, true,
         std::string("Short note"), std::string("Polish failed: the provider answered HTTP 429."),
         AppNotification{"hidden by the warning", NotificationLevel::info}},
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
      MenuBarWidget window(MenuBarView(appState, updater, pasteboard));
      ok = save(window, out / s.file) && ok;
    }
  }
  {
    // The About tab inside the settings window.
    Scene scene;
    SettingsWindow window(SettingsView(scene.appState, nullptr, nullptr, nullptr, nullptr),
                          scene.environment());
    window.tabWidget()->setCurrentIndex(window.tabWidget()->count() - 1);
    scene.settle();
    ok = save(window, out / "about_tab.png") && ok;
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
      if (finish) scene.settle();
      ok = save(form, out / file) && ok;
    };
    sheetScene("support_form.png", "Dictation stops after a few seconds with the local engine.",
               false, false);
    sheetScene("support_submitting.png", "text", true, false);
    sheetScene("support_success.png", "text", true, true);
    sheetScene("support_failed.png", "refuse", true, true);
  }
  return ok ? 0 : 1;
}
