/*
 * Builds the settings window and manages its opening. The constructor turns the builder map into
 * tab pages, then listens to the settings store, so that a failed save shows above the tabs and
 * the next stored change takes it away. Store reports are passed to the main queue before they
 * touch a widget. The opener builds a window when none is visible and otherwise brings the present
 * one forward, along with the dialogs open over it.
 */
#include "Vocalquill/Views/settings_window.hpp"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionTab>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Vocalquill/Binding/vocalquill_ffi.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Views/about_tab_widget.hpp"
#include "Vocalquill/Views/dictionary_tab_widget.hpp"
#include "Vocalquill/Views/general_tab_widget.hpp"
#include "Vocalquill/Views/permissions_tab_widget.hpp"
#include "Vocalquill/Views/provider_tab_widget.hpp"
#include "Vocalquill/Views/widget_style.hpp"

namespace vqapp {

namespace {

// The tabs as a settings window's toolbar: each symbol above its title, the row centred. Five
// titles side by side with their icons do not fit 480 pixels in most desktop fonts; stacked,
// each tab is only as wide as its title.
class StackedTabStyle final : public QProxyStyle {
 public:
  // QProxyStyle takes ownership of its base style, so it is given a new instance of the same name;
  // handing over QApplication::style() itself would tie the application's style to this window's
  // life.
  StackedTabStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

  static constexpr int kIconSize = 20;

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    // The cast gives null for any option that is not a tab's, and everything but a tab's size goes
    // to the base style.
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    if (type != CT_TabBarTab || tab == nullptr) {
      return QProxyStyle::sizeFromContents(type, option, size, widget);
    }
    const QFontMetrics& metrics = option->fontMetrics;
    // The wider of title and icon sets the width. A 60 pixel title over a 20 pixel icon, in a font
    // 16 pixels high, gives 60 + 16 = 76 wide and 20 + 2 + 16 + 10 = 48 high.
    const int width = std::max(metrics.horizontalAdvance(tab->text), tab->iconSize.width());
    return {width + 2 * kHorizontalPadding,
            tab->iconSize.height() + kGap + metrics.height() + 2 * kVerticalPadding};
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    if (element != CE_TabBarTabLabel || tab == nullptr) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    const bool selected = tab->state & State_Selected;
    const bool enabled = tab->state & State_Enabled;
    // Takes off the same vertical padding that sizeFromContents added, then centres icon, gap and
    // title as one block. A tab 48 high leaves 38, which a 16 pixel font fills exactly; a tab
    // stretched to 58 starts the block 5 pixels lower.
    const QRect area = tab->rect.adjusted(0, kVerticalPadding, 0, -kVerticalPadding);
    const int height = tab->iconSize.height() + kGap + tab->fontMetrics.height();
    const int top = area.top() + (area.height() - height) / 2;
    const QRect iconRect(area.center().x() - tab->iconSize.width() / 2, top, tab->iconSize.width(),
                         tab->iconSize.height());
    tab->icon.paint(painter, iconRect, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled,
                    selected ? QIcon::On : QIcon::Off);
    // QRect::bottom() is the last row inside the rectangle, so the extra 1 steps to the first row
    // below the icon before the gap is added.
    const QRect textRect(area.left(), iconRect.bottom() + 1 + kGap, area.width(),
                         tab->fontMetrics.height());
    drawItemText(painter, textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextShowMnemonic,
                 tab->palette, enabled, tab->text, QPalette::WindowText);
  }

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_TabBar_Alignment) return Qt::AlignCenter;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }

 private:
  static constexpr int kHorizontalPadding = 8;
  static constexpr int kVerticalPadding = 5;
  static constexpr int kGap = 2;
};

}  // namespace

// Gathers what the about tab's support sheet needs. App and system details are read here, once;
// the bundle sources and webhook address are worked out each time their closures are called.
SupportSheetDependencies supportSheetDependencies(const SettingsEnvironment& environment,
                                                  const std::string& coreVersion) {
  SupportSheetDependencies dependencies;
  dependencies.environment = environment;
  dependencies.app = AppBundleInfo::main();
  dependencies.osVersion = SystemInfo::read().osVersion;
  // The closures hold their own shared pointer to the store, so they stay usable after the
  // environment passed in is gone.
  auto defaults = environment.defaults;
  dependencies.bundleSources = [defaults, coreVersion] {
    return SupportBundleService::systemSources(*defaults, coreVersion);
  };
  dependencies.webhookURL = [defaults] { return reportWebhookURL(*defaults); };
  return dependencies;
}

// The builders capture nothing and get the view and environment when the window calls them. Each
// returns a widget without a parent, which the tab widget takes over. Removing or emptying an
// entry leaves that tab out.
SettingsTabBuilders defaultSettingsTabBuilders() {
  SettingsTabBuilders builders;
  builders[SettingsTabKind::general] = [](const SettingsView& view,
                                          const SettingsEnvironment& environment) -> QWidget* {
    return new GeneralTabWidget(GeneralTab::make(
        {environment.defaults, environment.sherpaModels, environment.whisperModels,
         environment.whisperDownloads, environment.loginItem, environment.speech, &view.appState()},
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
    // The same version string goes to the tab and to its support sheet, so the two agree.
    return new AboutTabWidget(AboutTab(AppBundleInfo::main(), coreVersion),
                              supportSheetDependencies(environment, coreVersion));
  };
  return builders;
}

// The view and environment are moved into members first, because the page builders are given
// references to them. The builders are used only during construction. The environment's settings
// store must not be null.
SettingsWindow::SettingsWindow(SettingsView view, SettingsEnvironment environment,
                               const SettingsTabBuilders& builders, QWidget* parent)
    : QWidget(parent), view_(std::move(view)), environment_(std::move(environment)) {
  setWindowTitle(QStringLiteral("Settings"));
  setFixedSize(SettingsView::kWidth, SettingsView::kHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  tabs_ = new QTabWidget(this);
  auto* tabStyle = new StackedTabStyle;
  // setStyle does not take ownership, so the window is made the style's parent and deletes it.
  tabStyle->setParent(this);
  tabs_->setStyle(tabStyle);
  // A style set on a widget does not reach its children, so the tab bar has to be given it
  // separately.
  tabs_->tabBar()->setStyle(tabStyle);
  tabs_->setIconSize(QSize(StackedTabStyle::kIconSize, StackedTabStyle::kIconSize));
  // Every title whole and every tab in view: no eliding, no scroll arrows.
  tabs_->setElideMode(Qt::ElideNone);
  tabs_->setUsesScrollButtons(false);
  saveWarning_ = new QLabel(this);
  saveWarning_->setWordWrap(true);
  setTextColor(saveWarning_, kRed);
  saveWarning_->hide();
  layout->addWidget(saveWarning_);
  fileNotices_ = new QLabel(this);
  fileNotices_->setObjectName(QStringLiteral("fileNotices"));
  fileNotices_->setWordWrap(true);
  setTextColor(fileNotices_, kRed);
  layout->addWidget(fileNotices_);
  // Shows the notices already present; the subscription below covers later changes.
  showFileNotices();
  appStateSubscription_ = view_.appState().observe([this](AppStateProperty property) {
    if (property == AppStateProperty::fileNotices) showFileNotices();
  });
  layout->addWidget(tabs_);

  std::set<SettingsTabKind> available;
  for (const auto& [kind, builder] : builders) {
    // An entry holding an empty function counts as no tab, since calling it would throw.
    if (builder) available.insert(kind);
  }
  // Pages follow the table's order. kinds_ grows in step with the tabs, so kinds_[i] is the kind
  // of the tab at index i.
  for (const auto& info : SettingsView::shownTabs(available)) {
    QWidget* page = builders.at(info.kind)(view_, environment_);
    // A string_view need not end in a null character, so the label's length is passed explicitly.
    tabs_->addTab(page, symbolIcon(info.systemImage),
                  QString::fromUtf8(info.label.data(), static_cast<qsizetype>(info.label.size())));
    kinds_.push_back(info.kind);
  }
  tabs_->setCurrentIndex(0);
  // Scrolling a page with the wheel never changes a setting it passes over.
  scrollPagesWithTheWheel(this);

  // The store reports on the writing thread; the window answers on the main thread.
  auto onMain = [main = environment_.main, window = QPointer<SettingsWindow>(this)](
                    std::function<void(SettingsWindow&)> action) {
    // The QPointer turns null when the window is deleted, so an action still queued at that moment
    // does nothing. It is tested when the action runs, not when it is queued.
    auto run = [window, action = std::move(action)] {
      if (window) action(*window);
    };
    // A report already on the main queue is handled at once; others wait their turn there.
    if (main->isCurrent()) {
      run();
    } else {
      main->async(std::move(run));
    }
  };
  // A change to any key clears the warning, not just the key whose save failed.
  changeSubscription_ = environment_.defaults->observe(
      [onMain](const std::string&) { onMain([](SettingsWindow& w) { w.clearSaveFailure(); }); });
  failureSubscription_ = environment_.defaults->observeWriteFailures(
      [onMain](const std::string& key, const std::string& reason) {
        Logger::ui().error("Settings: could not save {}: {}", Public(key), Public(reason));
        // The reason is captured by value, as the action may run after this callback has returned.
        onMain([reason](SettingsWindow& w) { w.showSaveFailure(reason); });
      });
}

// A reason of "disk full" gives "Could not save settings: disk full. The stored value is shown."
std::string SettingsWindow::saveFailureText(const std::string& reason) {
  return "Could not save settings: " + reason + ". The stored value is shown.";
}

void SettingsWindow::showSaveFailure(const std::string& reason) {
  // Keeps the text without the warning sign, exactly as it goes into the notification, so that
  // clearSaveFailure can recognise its own message later.
  saveFailure_ = saveFailureText(reason);
  saveWarning_->setText(QString::fromStdString("\u26A0 " + *saveFailure_));
  saveWarning_->show();
  view_.appState().setNotification(AppNotification{*saveFailure_, NotificationLevel::warning});
}

// Rebuilds the whole label from the current notices, one per line. With none the text is empty and
// the label is hidden, leaving no gap above the tabs.
void SettingsWindow::showFileNotices() {
  std::string text;
  for (const auto& notice : view_.appState().fileNotices()) {
    if (!text.empty()) text += "\n";
    text += "\u26A0 " + notice;
  }
  fileNotices_->setText(QString::fromStdString(text));
  fileNotices_->setVisible(!text.empty());
}

void SettingsWindow::clearSaveFailure() {
  // Ordinary changes arrive here too; with no failure showing there is nothing to undo.
  if (!saveFailure_) return;
  saveWarning_->hide();
  const auto& notice = view_.appState().notification();
  // The notification is removed only if it still carries this failure's text, so one set since by
  // something else stays. The comparison needs saveFailure_, which is why it is reset last.
  if (notice && notice->message == *saveFailure_) view_.appState().setNotification(std::nullopt);
  saveFailure_.reset();
}

SettingsWindowOpener::SettingsWindowOpener(Build build) : build_(std::move(build)) {}

// Deletes the window at once, even if it is still open. Deleting null does nothing, so an opener
// that never opened a window is fine.
SettingsWindowOpener::~SettingsWindowOpener() { delete window_.data(); }

QWidget* SettingsWindowOpener::window() const {
  // A closed window waits for its deletion: it is no longer the open one.
  return window_ && window_->isVisible() ? window_.data() : nullptr;
}

QWidget* SettingsWindowOpener::open() {
  // Qt counts a minimized window as visible, so this replaces only a closed or hidden one; a
  // minimized one is restored further down.
  if (window_ && !window_->isVisible()) {
    window_->deleteLater();
    // Deletion waits for the event loop, so the pointer is dropped now and this same call builds a
    // new window instead of showing one about to go.
    window_ = nullptr;
  }
  if (!window_) {
    // The build function must return a window, as the result is used without a null check.
    window_ = build_();
    // Closing deletes the window, so the next opening builds its tabs afresh.
    window_->setAttribute(Qt::WA_DeleteOnClose);
    Logger::ui().info("Settings window opened");
  } else {
    Logger::ui().info("Settings window brought forward");
  }
  QWidget& window = *window_;
  // Clears only the minimized bit and leaves the window's other states as they were.
  if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
  // A form open over the window (a report being written or sent) is where the user was.
  for (QDialog* sheet : window.findChildren<QDialog*>()) {
    // The search goes through all descendants and also finds hidden dialogs, which must not be
    // raised. This comes after the window's own activation, which would otherwise take the focus
    // back from the form.
    if (!sheet->isVisible()) continue;
    sheet->raise();
    sheet->activateWindow();
  }
  return window_;
}

}  // namespace vqapp
