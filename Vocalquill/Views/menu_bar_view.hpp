#pragma once
// The content of the tray icon's window: the dictation state, the last dictation to copy, whether
// the microphone and an API key are ready, the current polish warning or notice, and the three
// commands (settings, check for updates, quit). It reads AppState and never writes it; its only
// effects are on the clipboard, the settings window, the updater and the application's life.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/App/updater_service.hpp"
#include "Vocalquill/Platform/pasteboard.hpp"
#include "Vocalquill/Support/support_bundle.hpp"

namespace vqapp {

enum class SymbolColor { standard, green, red, orange, secondary };

struct MenuBarRow {
  std::string_view systemImage;
  SymbolColor color = SymbolColor::standard;
  std::string text;
  bool operator==(const MenuBarRow&) const = default;
};

// The commands the window runs. Empty ones fall back to: nothing for openSettings, the updater's
// check for checkForUpdates, and the Qt application's own quit for quit.
struct MenuBarActions {
  std::function<void()> openSettings;
  std::function<void()> checkForUpdates;
  std::function<void()> quit;
};

class MenuBarView {
 public:
  static constexpr int kWidth = 260;
  static constexpr std::string_view kSettingsText = "Settings\u2026";
  static constexpr std::string_view kCheckForUpdatesText = "Check for Updates\u2026";
  static constexpr std::string_view kQuitText = "Quit Vocalquill";
  static constexpr std::string_view kCopySymbol = "doc.on.doc";
  static constexpr std::string_view kPolishWarningSymbol = "exclamationmark.triangle.fill";

  // All three must outlive the view.
  MenuBarView(AppState& appState, UpdaterService& updater, Pasteboard& pasteboard,
              MenuBarActions actions = {})
      : appState_(appState),
        updater_(updater),
        pasteboard_(pasteboard),
        actions_(std::move(actions)) {}

  AppState& appState() const { return appState_; }

  MenuBarRow statusRow() const;
  // The last dictation while there is one: the copy row's text.
  std::optional<std::string> copyRowText() const { return appState_.lastDictation(); }
  // What is missing first, as the blocker says it (the key listener, the speech model or
  // engine, the microphone), then the API key.
  MenuBarRow readinessRow() const;
  std::optional<std::string> polishWarning() const { return appState_.polishWarning(); }
  // Why a press records nothing, with the remedy, for as long as that lasts.
  std::optional<MenuBarRow> blockerRow() const;
  // The notice, only while no polish warning shows (and unless it repeats the blocker).
  std::optional<MenuBarRow> notificationRow() const;
  // Each file of ours that could not be read at start, with what became of it.
  std::vector<MenuBarRow> fileNoticeRows() const;
  // While the desktop's accessibility is off: what needs it and where to turn it on.
  std::optional<MenuBarRow> accessibilityRow() const;

  static constexpr std::string_view kReadyText = "Ready \u2014 Right Super to dictate";
  static constexpr std::string_view kNotReadyText = "Not ready to dictate";
  // What "Check for Updates…" shows: the version installed and where updates come from (this
  // build never downloads one itself).
  static constexpr std::string_view kUpdatesTitle = "Check for Updates";
  static constexpr std::string_view kUpdatesSource =
      "Updates come from where Vocalquill was installed: the package manager of your Linux "
      "distribution (for example apt), or the package you installed it from. Vocalquill does not "
      "download updates itself.";
  // "Vocalquill v1.2.3 (45)".
  static std::string installedVersionLine(const AppBundleInfo& app);

  static constexpr std::string_view kAccessibilityText =
      "Select-and-polish needs accessibility, which is off on this desktop. Turn it on in "
      "Settings\u2026 \u2192 Permissions, then restart the applications that were already open: "
      "they are seen only once restarted.";

  // Clears the clipboard, then writes `text` as plain text.
  void copyToPasteboard(const std::string& text);
  void openSettingsWindow();
  void checkForUpdates();
  // Runs the quit action; false when there is none (the widget then quits the Qt application).
  bool quit();

 private:
  AppState& appState_;
  UpdaterService& updater_;
  Pasteboard& pasteboard_;
  MenuBarActions actions_;
};

}  // namespace vqapp
