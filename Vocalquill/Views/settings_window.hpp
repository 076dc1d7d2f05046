#pragma once

// The settings window: the tabs of SettingsView in their order, framed 480 × 480, opening on
// the first tab each time it is built. Tabs come from builders so that each tab plugs in where
// it is made; a build shows only the tabs it has builders for. A change that the settings store
// could not write is answered above the tabs and with a warning notice, until a later change is
// stored. Above the tabs too, for the whole run: each file of ours that could not be read at
// start (the settings file among them, which is why the tabs show defaults).

#include <functional>
#include <map>
#include <optional>
#include <set>

#include <QPointer>
#include <QWidget>

#include "Vocalquill/Views/settings_environment.hpp"
#include "Vocalquill/Views/settings_view.hpp"
#include "Vocalquill/Views/support_bundle_sheet.hpp"

class QLabel;
class QTabWidget;

namespace vqapp {

using SettingsTabBuilder =
    std::function<QWidget*(const SettingsView& view, const SettingsEnvironment& environment)>;
using SettingsTabBuilders = std::map<SettingsTabKind, SettingsTabBuilder>;

// What the support report form works with in this process: the settings window's environment,
// the real bundle sources and the configured report address.
SupportSheetDependencies supportSheetDependencies(const SettingsEnvironment& environment,
                                                  const std::string& coreVersion);

// The builders of every tab that exists.
SettingsTabBuilders defaultSettingsTabBuilders();

class SettingsWindow final : public QWidget {
 public:
  SettingsWindow(SettingsView view, SettingsEnvironment environment,
                 const SettingsTabBuilders& builders = defaultSettingsTabBuilders(),
                 QWidget* parent = nullptr);

  QTabWidget* tabWidget() const { return tabs_; }
  const SettingsView& view() const { return view_; }
  // The kinds of the tabs shown, in order.
  const std::vector<SettingsTabKind>& shownKinds() const { return kinds_; }
  // The warning above the tabs that the last change could not be saved; hidden otherwise.
  QLabel* saveWarning() const { return saveWarning_; }
  // The files of ours that could not be read at start; hidden when there are none.
  QLabel* fileNotices() const { return fileNotices_; }

  // A change the settings store could not write: the tabs already show the stored value again;
  // the window and the app's notice say why.
  static std::string saveFailureText(const std::string& reason);

 private:
  void showSaveFailure(const std::string& reason);
  void clearSaveFailure();
  void showFileNotices();

  SettingsView view_;
  SettingsEnvironment environment_;
  QTabWidget* tabs_ = nullptr;
  QLabel* saveWarning_ = nullptr;
  QLabel* fileNotices_ = nullptr;
  std::optional<std::string> saveFailure_;
  std::vector<SettingsTabKind> kinds_;
  Subscription changeSubscription_;
  Subscription failureSubscription_;
  Subscription appStateSubscription_;
};

// The process's one settings window. "Settings…", wherever it is chosen (the menu-bar window's
// button and its Ctrl+, the tray's menu), opens it, or brings the open one forward as it is: its
// tab, what is typed in it and a report form being sent stay, a minimised window comes back, and
// a form open over it comes forward with it. Closing the window ends it: the next open builds a
// new one, on its first tab, from what is stored.
class SettingsWindowOpener {
 public:
  // Builds a new window; the opener owns it until it is closed.
  using Build = std::function<QWidget*()>;

  explicit SettingsWindowOpener(Build build);
  ~SettingsWindowOpener();
  SettingsWindowOpener(const SettingsWindowOpener&) = delete;
  SettingsWindowOpener& operator=(const SettingsWindowOpener&) = delete;

  // Opens the window or brings it forward; returns it.
  QWidget* open();
  // The open window; none once it was closed.
  QWidget* window() const;

 private:
  Build build_;
  QPointer<QWidget> window_;
};

}  // namespace vqapp
