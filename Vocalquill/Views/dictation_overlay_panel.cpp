/*
 * Turns the session state into what the dictation capsule says, and drives the window that says
 * it. The content object listens to AppState, counts the recorded seconds and reports changes
 * through onChange. The panel builds content and window once, on the first show, and reuses both
 * afterwards. Each show or refusal cancels the pending dismissal and raises a generation number,
 * by which a finished fade tells whether it may still hide the window. The position is read when
 * the window is built and written after a move and on dismissal.
 */
#include "Vocalquill/Views/dictation_overlay_panel.hpp"

#include <fmt/format.h>

#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp {

// Minutes do not roll over into hours: 75 gives "01:15", 3600 gives "60:00" and 6000 gives
// "100:00".
std::string formatElapsed(int seconds) {
  return fmt::format("{:02d}:{:02d}", seconds / 60, seconds % 60);
}

DictationOverlayContent::DictationOverlayContent(std::shared_ptr<AppState> appState,
                                                 std::shared_ptr<Queue> mainQueue)
    : appState_(std::move(appState)),
      mainQueue_(std::move(mainQueue)),
      lastState_(appState_->sessionState()) {
  // Only changes count: the state at the first show starts no ticker.
  subscription_ = appState_->observe([this](AppStateProperty property) {
    if (property == AppStateProperty::dictationOutcome) {
      changed();
      return;
    }
    if (property == AppStateProperty::dictationAwaitsModel) {
      // The time counts from when the recording really began.
      if (!appState_->dictationAwaitsModel()) elapsedSeconds_ = 0;
      changed();
      return;
    }
    if (property != AppStateProperty::sessionState) return;
    const SessionState state = appState_->sessionState();
    // A repeated notice of the same state must not get through: for streaming it would set the
    // time back to zero and start the ticker again.
    if (state == lastState_) return;
    lastState_ = state;
    sessionStateChanged(state);
  });
}

DictationOverlayContent::~DictationOverlayContent() {
  // The ticker's closure holds a bare `this`, so it must not outlive the content.
  if (timerTask_) timerTask_->cancel();
}

void DictationOverlayContent::setRefusal(std::optional<DictationBlocker::Reason> reason) {
  // An unchanged reason causes no redraw.
  if (refusal_ == reason) return;
  refusal_ = reason;
  changed();
}

std::string DictationOverlayContent::refusalText(DictationBlocker::Reason reason) {
  switch (reason) {
    case DictationBlocker::Reason::noSpeechModel:
      return "未錄音：無語音模型";
    case DictationBlocker::Reason::speechModelFailed:
      return "未錄音：模型載入失敗";
    case DictationBlocker::Reason::noSpeechEngine:
      return "未錄音：無語音引擎";
    case DictationBlocker::Reason::noMicrophone:
      return "未錄音：無麥克風";
    case DictationBlocker::Reason::noKeyListener:
      return "未錄音：無法監聽按鍵";
  }
  return "未錄音";
}

DictationOverlayContent::Indicator DictationOverlayContent::indicator() const {
  // A refusal outranks the session state, here as in statusText() and showsElapsed(), so the mark,
  // the words and the time agree.
  if (refusal_) return Indicator::refused;
  switch (appState_->sessionState()) {
    case SessionState::idle:
      switch (appState_->dictationOutcome()) {
        case DictationOutcome::pasted:
          return Indicator::checkmark;
        case DictationOutcome::pending:
          return Indicator::none;
        case DictationOutcome::nothingPasted:
        case DictationOutcome::unpasted:
          return Indicator::notPasted;
      }
      return Indicator::none;
    case SessionState::streaming:
      return appState_->dictationAwaitsModel() ? Indicator::progress : Indicator::recordingDot;
    case SessionState::tailPolish:
      return Indicator::progress;
  }
  return Indicator::checkmark;
}

std::string DictationOverlayContent::statusText() const {
  if (refusal_) return refusalText(*refusal_);
  switch (appState_->sessionState()) {
    case SessionState::idle:
      // Asks indicator() rather than the outcome itself, so that the words cannot disagree with
      // the mark beside them.
      switch (indicator()) {
        case Indicator::checkmark:
          // Pasted (the check mark says so), but the user's clipboard did not come through
          // whole: that is what there is to read.
          if (const auto& loss = appState_->clipboardLoss()) return clipboardLossShortText(*loss);
          return "已貼上";
        case Indicator::notPasted:
          // Text that did not reach the application: how to paste it by hand.
          if (const auto& unpasted = appState_->unpastedText()) {
            return unpastedShortText(*unpasted, UnpastedKind::dictation);
          }
          return "未貼上";
        default:
          return {};
      }
    case SessionState::streaming:
      return appState_->dictationAwaitsModel() ? "載入模型中..." : "錄音中";
    case SessionState::tailPolish:
      return "處理中...";
  }
  return {};
}

// The time stays visible during tailPolish, standing still at the last second counted while
// streaming.
bool DictationOverlayContent::showsElapsed() const {
  return !refusal_ && !appState_->dictationAwaitsModel() &&
         appState_->sessionState() != SessionState::idle;
}

std::string DictationOverlayContent::elapsedText() const { return formatElapsed(elapsedSeconds_); }

void DictationOverlayContent::sessionStateChanged(SessionState state) {
  switch (state) {
    case SessionState::idle:
      if (timerTask_) timerTask_->cancel();
      timerTask_.reset();
      break;
    case SessionState::streaming:
      elapsedSeconds_ = 0;
      startTicker();
      break;
    case SessionState::tailPolish:
      // The ticker keeps running but counts only while streaming.
      break;
  }
  changed();
}

// Time is counted in ticks, not read from a clock. Ticks that arrive while the model loads are
// skipped: after three seconds of loading the count is still 0. The old ticker is cancelled first,
// since two running together would count every second twice.
void DictationOverlayContent::startTicker() {
  if (timerTask_) timerTask_->cancel();
  timerTask_ = mainQueue_->scheduleRepeating(std::chrono::seconds(1), [this] {
    if (appState_->sessionState() != SessionState::streaming || appState_->dictationAwaitsModel()) {
      return;
    }
    ++elapsedSeconds_;
    changed();
  });
}

void DictationOverlayContent::changed() {
  if (onChange) onChange();
}

DictationOverlayPanel::DictationOverlayPanel(std::shared_ptr<AppState> appState,
                                             std::shared_ptr<Defaults> defaults,
                                             std::shared_ptr<Queue> mainQueue,
                                             std::shared_ptr<Screens> screens,
                                             WindowFactory makeWindow)
    : appState_(std::move(appState)),
      defaults_(std::move(defaults)),
      mainQueue_(std::move(mainQueue)),
      screens_(std::move(screens)),
      makeWindow_(std::move(makeWindow)) {}

DictationOverlayPanel::~DictationOverlayPanel() {
  // The delayed dismissal captures a bare `this`. After it the window goes, while the content it
  // draws from still exists.
  cancelDismissTask();
  window_.reset();
}

void DictationOverlayPanel::cancelDismissTask() {
  if (dismissTask_) dismissTask_->cancel();
  dismissTask_.reset();
}

// The pending dismissal goes first, or the two-second timer of an earlier refusal would fade out
// the new dictation. The refusal is cleared after present(), because content_ does not exist
// before the first one.
void DictationOverlayPanel::show(std::function<void()> onCancel) {
  cancelDismissTask();
  onCancel_ = std::move(onCancel);
  present();
  content_->setRefusal(std::nullopt);
}

void DictationOverlayPanel::showRefused(DictationBlocker::Reason reason) {
  cancelDismissTask();
  // There is no session to cancel, and the callback of the previous show must not be reachable
  // from this one.
  onCancel_ = nullptr;
  present();
  content_->setRefusal(reason);
  dismiss(kRefusalDuration);
}

void DictationOverlayPanel::present() {
  // Raised before anything else, so that a fade already under way finds its number out of date.
  ++*showGeneration_;
  if (window_) {
    window_->setAlpha(1);
    window_->orderFrontRegardless();
    return;
  }
  content_ = std::make_unique<DictationOverlayContent>(appState_, mainQueue_);
  // Looks up onCancel_ at the time of the call: the content is built once, while each show brings
  // its own callback.
  content_->onCancel = [this] {
    if (onCancel_) onCancel_();
  };
  window_ = makeWindow_(*content_);

  std::optional<ScreenPoint> origin = loadSavedPosition();
  // A position saved on a screen that is no longer there would put the capsule out of sight.
  // Without a Screens object every saved position is dropped here and the fixed fallback below
  // applies.
  if (origin && !isOnAnyScreen(*origin)) origin.reset();
  if (!origin) {
    // For a usable area 1920 wide at x 0 and y 25, the origin is 960 - 90 = 870 across and 33
    // down.
    if (auto frame = screens_ ? screens_->mainVisibleFrame() : std::nullopt) {
      // Centred, its top edge 8 points below the top of the usable area.
      origin = ScreenPoint{frame->x + frame->width / 2 - kWidth / 2, frame->y + 8};
    } else {
      origin = ScreenPoint{100, 500};
    }
  }
  window_->setOrigin(*origin);
  window_->onMoved = [this] { savePosition(); };
  window_->setAlpha(1);
  window_->orderFrontRegardless();
}

void DictationOverlayPanel::dismiss() {
  cancelDismissTask();
  savePosition();
  if (!window_) return;
  // The fade ends later, when a new show may have come or the panel may be gone. If this dismissal
  // saw generation 1 and a show raises it to 2, the numbers differ and the window stays. The weak
  // pointer covers the other case: the counter dies with the panel, and then the bare window
  // pointer is not touched.
  const std::uint64_t generation = *showGeneration_;
  std::weak_ptr<std::uint64_t> current = showGeneration_;
  OverlayWindow* window = window_.get();
  window_->fadeOut(kFadeDuration, [current, generation, window] {
    auto now = current.lock();
    if (now && *now == generation) window->orderOut();
  });
}

// Replaces a dismissal already pending, so the latest delay counts.
void DictationOverlayPanel::dismiss(Duration after) {
  cancelDismissTask();
  dismissTask_ = mainQueue_->asyncAfter(after, [this] { dismiss(); });
}

void DictationOverlayPanel::savePosition() {
  // Before the window is built there is no position, so a dismissal without a show leaves the
  // saved one alone.
  if (!window_ || !defaults_) return;
  const ScreenPoint origin = window_->origin();
  settings::write(*defaults_, settings::dictationOverlayPosition, {origin.x, origin.y});
}

std::optional<ScreenPoint> DictationOverlayPanel::loadSavedPosition() const {
  if (!defaults_) return std::nullopt;
  const auto saved = settings::read(*defaults_, settings::dictationOverlayPosition);
  if (!saved) return std::nullopt;
  return ScreenPoint{saved->x, saved->y};
}

// Tests just the one point, the window's origin, so a capsule that reaches past a screen's edge
// still counts as on it.
bool DictationOverlayPanel::isOnAnyScreen(ScreenPoint point) const {
  if (!screens_) return false;
  for (const auto& frame : screens_->visibleFrames()) {
    if (frame.contains(point)) return true;
  }
  return false;
}

}  // namespace vqapp
