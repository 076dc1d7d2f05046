#include "Vocalquill/Views/settings_window.hpp"

#include <QTabWidget>
#include <QVBoxLayout>

#include "Vocalquill/Binding/vocalquill_ffi.hpp"
#include "Vocalquill/Views/about_tab_widget.hpp"
#include "Vocalquill/Views/dictionary_tab_widget.hpp"
#include "Vocalquill/Views/general_tab_widget.hpp"
#include "Vocalquill/Views/permissions_tab_widget.hpp"
#include "Vocalquill/Views/provider_tab_widget.hpp"
#include "Vocalquill/Views/widget_style.hpp"

namespace vqapp {

SupportSheetDependencies supportSheetDependencies(const SettingsEnvironment& environment,
                                                  const std::string& coreVersion) {
  SupportSheetDependencies dependencies;
  dependencies.environment = environment;
  dependencies.app = AppBundleInfo::main();
  dependencies.osVersion = SystemInfo::read().osVersion;
  auto defaults = environment.defaults;
  dependencies.bundleSources = [defaults, coreVersion] {
    return SupportBundleService::systemSources(defaults->snapshot(), coreVersion);
  };
  dependencies.webhookURL = [defaults] { return reportWebhookURL(*defaults); };
  return dependencies;
}

SettingsTabBuilders defaultSettingsTabBuilders() {
  SettingsTabBuilders builders;
  builders[SettingsTabKind::general] = [](const SettingsView& view,
                                          const SettingsEnvironment& environment) -> QWidget* {
    return new GeneralTabWidget(
        GeneralTab::make({environment.defaults, environment.sherpaModels, environment.whisperModels,
                          environment.whisperDownloads, environment.loginItem, environment.speech},
                         view.onPolishToggled(), view.onSttProviderChanged()));
  };
  builders[SettingsTabKind::dictionary] = [](const SettingsView& view,
                                             const SettingsEnvironment& environment) -> QWidget* {
    // The process's scanner outlives the window; a window built without one scans on its own.
    auto scanner = environment.dictionaryScanner
                       ? environment.dictionaryScanner
                       : DictionaryScanner::make(environment.main, environment.network);
    return new DictionaryTabWidget(
        DictionaryTab::make({environment.defaults, scanner, {}}, view.onDictionaryScanned()));
  };
  builders[SettingsTabKind::permissions] = [](const SettingsView&,
                                              const SettingsEnvironment& environment) -> QWidget* {
    return new PermissionsTabWidget(
        PermissionsTab::make({environment.main, environment.permissions, environment.accessibility,
                              environment.urlOpener}));
  };
  builders[SettingsTabKind::provider] = [](const SettingsView& view,
                                           const SettingsEnvironment& environment) -> QWidget* {
    return new ProviderTabWidget(view.makeProviderTab(environment));
  };
  builders[SettingsTabKind::about] = [](const SettingsView&,
                                        const SettingsEnvironment& environment) -> QWidget* {
    // Read once, when the tab is built.
    const std::string coreVersion = getVersion();
    return new AboutTabWidget(AboutTab(AppBundleInfo::main(), coreVersion),
                              supportSheetDependencies(environment, coreVersion));
  };
  return builders;
}

SettingsWindow::SettingsWindow(SettingsView view, SettingsEnvironment environment,
                               const SettingsTabBuilders& builders, QWidget* parent)
    : QWidget(parent), view_(std::move(view)), environment_(std::move(environment)) {
  setWindowTitle(QStringLiteral("Settings"));
  setFixedSize(SettingsView::kWidth, SettingsView::kHeight);
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_);

  std::set<SettingsTabKind> available;
  for (const auto& [kind, builder] : builders) {
    if (builder) available.insert(kind);
  }
  for (const auto& info : SettingsView::shownTabs(available)) {
    QWidget* page = builders.at(info.kind)(view_, environment_);
    tabs_->addTab(page, symbolIcon(info.systemImage, style()),
                  QString::fromUtf8(info.label.data(), static_cast<qsizetype>(info.label.size())));
    kinds_.push_back(info.kind);
  }
  tabs_->setCurrentIndex(0);
}

}  // namespace vqapp
