#include "Vocalquill/App/ui_callback_bridge.hpp"

#include <cstdint>
#include <optional>

namespace vqapp {

UiCallbackBridge::UiCallbackBridge(std::weak_ptr<AppState> appState,
                                   std::shared_ptr<Queue> mainQueue, WallClock wallClock)
    : appState_(std::move(appState)),
      mainQueue_(std::move(mainQueue)),
      wallClock_(std::move(wallClock)) {}

void UiCallbackBridge::on_state_change(SessionState state) {
  if (pastes_ && state == SessionState::streaming) {
    // The press ends the lasting notices of the dictations before it now. The last one's paste
    // may still be waiting: its notice comes after this start and stays.
    mainQueue_->async([weakSelf = weak_from_this()] {
      auto self = weakSelf.lock();
      if (!self) return;
      if (auto appState = self->appState_.lock()) appState->endLastingNotification();
    });
    // Recording since the press, whenever the state shows it.
    post([state, now = wallClock_()](AppState& appState) {
      appState.applySessionStateChange(state, now, false);
    });
    return;
  }
  post([state, clock = wallClock_](AppState& appState) {
    appState.applySessionStateChange(state, clock());
  });
}

void UiCallbackBridge::show_notification(const std::string& msg, NotificationLevel level) {
  // The serial of the notice once it is shown; written and read on the main queue only. The
  // clear removes that notice alone: a newer one, raised meanwhile by anyone, keeps its own time.
  auto shown = std::make_shared<std::optional<std::uint64_t>>();
  post([notice = AppNotification{msg, level}, shown](AppState& appState) {
    // When the engine failed or text was not pasted, the session still ends the dictation with
    // an informational notice ("Nothing heard", "Dictation complete"); the notice of what went
    // wrong says more, and stays.
    if (notice.level == NotificationLevel::info && appState.dictationWentWrong()) return;
    appState.setNotification(notice);
    *shown = appState.notificationSerial();
  });
  postAfter(kCoreNoticeDuration, [shown](AppState& appState) {
    if (*shown) appState.clearNotification(**shown);
  });
}

void UiCallbackBridge::on_live_transcript(const std::string& transcript) {
  post([transcript](AppState& appState) { appState.setLiveTranscript(transcript); });
}

void UiCallbackBridge::post(std::function<void(AppState&)> write) {
  Task task = [weakSelf = weak_from_this(), write = std::move(write)] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (auto appState = self->appState_.lock()) write(*appState);
  };
  if (!pastes_) {
    mainQueue_->async(std::move(task));
    return;
  }
  pastes_->async([main = mainQueue_, task = std::move(task)]() mutable {
    main->async(std::move(task));
  });
}

void UiCallbackBridge::postAfter(Duration delay, std::function<void(AppState&)> write) {
  Task task = [weakSelf = weak_from_this(), write = std::move(write)] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (auto appState = self->appState_.lock()) write(*appState);
  };
  if (!pastes_) {
    mainQueue_->asyncAfter(delay, std::move(task));
    return;
  }
  // Timed from when the posts before it reach the main queue.
  pastes_->async([main = mainQueue_, delay, task = std::move(task)]() mutable {
    main->asyncAfter(delay, std::move(task));
  });
}

}  // namespace vqapp
