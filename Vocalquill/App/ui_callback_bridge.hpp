#pragma once

// The core's user-interface callbacks as the shell answers them: every call is made by the core
// inside a session call on the session queue, so each one only posts its AppState write to the
// main queue and returns at once; it never waits for the main queue and never calls the session.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/dispatch.hpp"

namespace vqapp {

class UiCallbackBridge final : public FfiUiCallback,
                               public std::enable_shared_from_this<UiCallbackBridge> {
 public:
  using WallClock = std::function<AppState::TimePoint()>;

  // A core notice stays this long, unless a newer notice replaces it sooner.
  static constexpr Duration kCoreNoticeDuration = std::chrono::seconds(3);

  UiCallbackBridge(
      std::weak_ptr<AppState> appState, std::shared_ptr<Queue> mainQueue,
      WallClock wallClock = [] { return std::chrono::system_clock::now(); });

  // From now on, what the session says reaches the state only after every paste queued on
  // `pastes` before it has run and posted its report, in the order it was said: the end of a
  // dictation comes with what became of its text, whatever the paste waited for.
  void followPastesOn(std::shared_ptr<Queue> pastes) { pastes_ = std::move(pastes); }

  void on_state_change(SessionState state) override;
  void show_notification(const std::string& msg, NotificationLevel level) override;
  void on_live_transcript(const std::string& transcript) override;

 private:
  // Posts `write` to the main queue; it runs only while both the bridge and the state exist.
  void post(std::function<void(AppState&)> write);
  void postAfter(Duration delay, std::function<void(AppState&)> write);

  std::weak_ptr<AppState> appState_;
  std::shared_ptr<Queue> mainQueue_;
  WallClock wallClock_;
  std::shared_ptr<Queue> pastes_;
};

}  // namespace vqapp
