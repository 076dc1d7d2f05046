#include "Vocalquill/Views/settings_window.hpp"

#include <QTabWidget>
#include <QVBoxLayout>

#include "Vocalquill/Binding/vocalquill_ffi.hpp"
#include "Vocalquill/Views/about_tab_widget.hpp"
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
