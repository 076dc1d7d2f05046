#pragma once

// The dictation overlay: a small capsule that shows that the microphone is live, for how long,
// and when the text has been pasted. The logic lives here without any toolkit; the window is a
// thin widget behind OverlayWindow. Main queue only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vocalquill/App/app_state.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Views/screen_geometry.hpp"

namespace vqapp {

// What the capsule shows, following AppState.sessionState. Back at Idle it shows the check and
// "pasted" only when the dictation pasted text (AppState.dictationOutcome); a dictation that
// pasted nothing says so, one whose text the application did not take says how to paste it by
// hand, and one that is only starting shows nothing yet. While the dictation waits for its model
// to load (AppState.dictationAwaitsModel) it says so, without the recording dot or the time,
// which count from when the recording began. A press that could not record shows why instead,
// with neither the recording dot nor the time, until the next show.
class DictationOverlayContent {
 public:
  enum class Indicator { checkmark, recordingDot, progress, notPasted, refused, none };

  DictationOverlayContent(std::shared_ptr<AppState> appState, std::shared_ptr<Queue> mainQueue);
  ~DictationOverlayContent();
  DictationOverlayContent(const DictationOverlayContent&) = delete;
  DictationOverlayContent& operator=(const DictationOverlayContent&) = delete;

  Indicator indicator() const;
  std::string statusText() const;
  bool showsElapsed() const;
  std::string elapsedText() const;
  int elapsedSeconds() const { return elapsedSeconds_; }

  // Nothing is being recorded, for `reason`; nothing: the capsule follows the state again.
  void setRefusal(std::optional<DictationBlocker::Reason> reason);
  const std::optional<DictationBlocker::Reason>& refusal() const { return refusal_; }
  // The few words of a refusal: nothing recorded, and why.
  static std::string refusalText(DictationBlocker::Reason reason);

  std::function<void()> onCancel;
  // Called after anything shown changed; the widget redraws.
  std::function<void()> onChange;

 private:
  void sessionStateChanged(SessionState state);
  void startTicker();
  void changed();

  std::shared_ptr<AppState> appState_;
  std::shared_ptr<Queue> mainQueue_;
  Subscription subscription_;
  SessionState lastState_;
  std::optional<DictationBlocker::Reason> refusal_;
  int elapsedSeconds_ = 0;
  std::shared_ptr<WorkItem> timerTask_;
};

// "%02d:%02d" of whole minutes and the remaining seconds.
std::string formatElapsed(int seconds);

// The capsule's window as the panel drives it.
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  virtual void setAlpha(double alpha) = 0;
  // Shows the window in front without activating the application or taking the keyboard.
  virtual void orderFrontRegardless() = 0;
  // Animates the alpha to 0, then calls `completion`.
  virtual void fadeOut(Duration duration, std::function<void()> completion) = 0;
  virtual void orderOut() = 0;
  virtual void setOrigin(ScreenPoint origin) = 0;
  virtual ScreenPoint origin() = 0;
  // Set by the panel: the window calls it whenever the user has moved it.
  std::function<void()> onMoved;
};

class DictationOverlayPanel {
 public:
  using WindowFactory =
      std::function<std::unique_ptr<OverlayWindow>(DictationOverlayContent& content)>;

  DictationOverlayPanel(std::shared_ptr<AppState> appState, std::shared_ptr<Defaults> defaults,
                        std::shared_ptr<Queue> mainQueue, std::shared_ptr<Screens> screens,
                        WindowFactory makeWindow);
  ~DictationOverlayPanel();

  void show(std::function<void()> onCancel);
  // Shows the capsule saying that nothing is recorded and why, then dismisses it after
  // kRefusalDuration (unless a show or a dismiss comes first).
  void showRefused(DictationBlocker::Reason reason);
  void dismiss();
  void dismiss(Duration after);

  void savePosition();
  std::optional<ScreenPoint> loadSavedPosition() const;
  bool isOnAnyScreen(ScreenPoint point) const;

  static constexpr double kWidth = 180;
  static constexpr double kHeight = 36;
  static constexpr Duration kFadeDuration = std::chrono::milliseconds(250);
  static constexpr Duration kRefusalDuration = std::chrono::seconds(2);

  // For inspection.
  bool isBuilt() const { return window_ != nullptr; }
  bool dismissPending() const { return dismissTask_ != nullptr; }
  DictationOverlayContent* content() { return content_.get(); }

 private:
  void cancelDismissTask();
  // Brings the capsule to the front, building it at its place the first time.
  void present();

  std::shared_ptr<AppState> appState_;
  std::shared_ptr<Defaults> defaults_;
  std::shared_ptr<Queue> mainQueue_;
  std::shared_ptr<Screens> screens_;
  WindowFactory makeWindow_;
  std::unique_ptr<DictationOverlayContent> content_;
  std::unique_ptr<OverlayWindow> window_;
  std::shared_ptr<WorkItem> dismissTask_;
  std::function<void()> onCancel_;
  // Bumped by every show, so a fade that a show interrupted does not hide the window after it.
  std::shared_ptr<std::uint64_t> showGeneration_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace vqapp
