#pragma once

// The application value: builds the state, the coordinator and the update holder once per
// process, says at once which file of ours could not be read and follows those files from then
// on (own_files_watch.hpp), asks for the permissions 0.5 s after launch and starts the
// coordinator 1.0 s after that. Everything runs on the main queue; at quit, only the hand-over of
// the clipboard we hold for the user to the desktop's clipboard manager.

#include <memory>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/App/own_files_watch.hpp"
#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/App/updater_service.hpp"

namespace vqapp {

class VocalquillApp {
 public:
  static constexpr Duration kPermissionRequestDelay = std::chrono::milliseconds(500);
  static constexpr Duration kSessionStartDelay = std::chrono::milliseconds(1000);

  explicit VocalquillApp(SessionManagerEnvironment environment);

  const std::shared_ptr<AppState>& appState() const { return appState_; }
  const std::shared_ptr<SessionManager>& sessionManager() const { return sessionManager_; }
  UpdaterService& updater() { return *updater_; }

  // The settings window's closures, each leading to a session rebuild.
  void onApiKeyChanged(const std::optional<std::string>& newKey);
  void onPolishToggled();
  void onSttProviderChanged();
  void onDictionaryScanned();

  // The user quit and the process is about to end: what we hold on the clipboard for the user
  // goes to the desktop's clipboard manager, where one runs (a few seconds at most).
  void quitting();

  // The menu-bar icon's system image for a state: "mic", "mic.fill" or "sparkles".
  static const char* systemImage(SessionState state);

 private:
  static void requestPermissions(const SessionManagerEnvironment& environment,
                                 std::weak_ptr<AppState> appState,
                                 std::shared_ptr<SessionManager> sessionManager);
  static void startSessionAfterPermissions(const SessionManagerEnvironment& environment,
                                           std::shared_ptr<SessionManager> sessionManager);

  std::unique_ptr<UpdaterService> updater_;
  std::shared_ptr<AppState> appState_;
  std::shared_ptr<SessionManager> sessionManager_;
  // After the coordinator, whose session queue it reads the dictionary on: it goes first.
  std::shared_ptr<OwnFilesWatch> ownFiles_;
  std::shared_ptr<Clipboard> clipboard_;
};

}  // namespace vqapp
