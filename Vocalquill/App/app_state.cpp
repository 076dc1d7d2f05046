/*
 * Holds the interface's state and tells observers which property changed. Plain setters go through
 * store, which stays silent on an equal value, while the notice and the note methods notify by
 * rules of their own. applySessionStateChange ties the fields together: a start resets what
 * belongs to one dictation, and an end settles its outcome. Notices have two layers, a current one
 * and a lasting one beneath it, with a serial that lets a delayed clear recognise its own notice.
 */
#include "Vocalquill/App/app_state.hpp"

#include <algorithm>

namespace vqapp {

template <typename T>
void AppState::store(T& field, T value, AppStateProperty property) {
  // The field is written before the notification, so an observer that reads the getter finds the
  // new value.
  if (field == value) return;
  field = std::move(value);
  observers_.notify(property);
}

void AppState::setSessionState(SessionState value) {
  store(sessionState_, value, AppStateProperty::sessionState);
}
void AppState::setLastDictation(std::optional<std::string> value) {
  store(lastDictation_, std::move(value), AppStateProperty::lastDictation);
}
void AppState::setHasApiKey(bool value) { store(hasApiKey_, value, AppStateProperty::hasApiKey); }
void AppState::setHasMicPermission(bool value) {
  store(hasMicPermission_, value, AppStateProperty::hasMicPermission);
}
void AppState::setHasAccessibilityPermission(bool value) {
  store(hasAccessibilityPermission_, value, AppStateProperty::hasAccessibilityPermission);
}
void AppState::setOnboardingCompleted(bool value) {
  store(onboardingCompleted_, value, AppStateProperty::onboardingCompleted);
}
void AppState::setPolishWarning(std::optional<std::string> value) {
  store(polishWarning_, std::move(value), AppStateProperty::polishWarning);
}
void AppState::setLiveTranscript(std::string value) {
  store(liveTranscript_, std::move(value), AppStateProperty::liveTranscript);
}
void AppState::setStreamingStartTime(std::optional<TimePoint> value) {
  store(streamingStartTime_, value, AppStateProperty::streamingStartTime);
}

void AppState::setDictationOutcome(DictationOutcome value) {
  // The text and the loss are dropped before store notifies, so an observer of the outcome does
  // not read details of an earlier one.
  if (value != DictationOutcome::unpasted) unpastedText_.reset();
  // A new dictation has lost nothing of the clipboard yet.
  if (value == DictationOutcome::pending) clipboardLoss_.reset();
  store(dictationOutcome_, value, AppStateProperty::dictationOutcome);
}

void AppState::notePasted() {
  // Unpasted is sticky: if one piece of text fails and the next is pasted, the outcome stays
  // unpasted until a new dictation sets it to pending.
  if (dictationOutcome_ != DictationOutcome::unpasted)
    setDictationOutcome(DictationOutcome::pasted);
}

void AppState::noteUnpasted(UnpastedText text) {
  // Compared before the move below, which overwrites the old text.
  const bool changed = unpastedText_ != text;
  unpastedText_ = std::move(text);
  if (dictationOutcome_ != DictationOutcome::unpasted) {
    setDictationOutcome(DictationOutcome::unpasted);
  } else if (changed) {
    // The outcome is already unpasted, so setDictationOutcome would find it equal and say nothing;
    // the new text has to be announced here.
    observers_.notify(AppStateProperty::dictationOutcome);
  }
}

void AppState::noteClipboardLoss(ClipboardLoss loss) {
  if (clipboardLoss_ == loss) return;
  clipboardLoss_ = loss;
  // The loss has no property of its own; observers learn of it as a change of the outcome.
  observers_.notify(AppStateProperty::dictationOutcome);
}

void AppState::noteEngineFailed() {
  if (sessionState_ == SessionState::idle) return;
  store(dictationEngineFailed_, true, AppStateProperty::dictationEngineFailed);
}

void AppState::setDictationBlocker(std::optional<DictationBlocker> value) {
  store(dictationBlocker_, std::move(value), AppStateProperty::dictationBlocker);
}

void AppState::setDictationAwaitsModel(bool value) {
  store(dictationAwaitsModel_, value, AppStateProperty::dictationAwaitsModel);
}

void AppState::setFileNotice(const std::string& file, std::optional<std::string> message) {
  const auto at = std::find(fileNoticeFiles_.begin(), fileNoticeFiles_.end(), file);
  // The two vectors run in parallel, so the position found in one addresses the other. It is taken
  // before any erase invalidates the iterator: with files a, b, c, clearing b gives index 1 and
  // removes the second entry of both.
  const auto index = static_cast<std::size_t>(at - fileNoticeFiles_.begin());
  if (at == fileNoticeFiles_.end()) {
    if (!message) return;
    fileNoticeFiles_.push_back(file);
    fileNotices_.push_back(std::move(*message));
  } else if (!message) {
    fileNoticeFiles_.erase(at);
    fileNotices_.erase(fileNotices_.begin() + static_cast<std::ptrdiff_t>(index));
  } else if (fileNotices_[index] == *message) {
    return;
  } else {
    fileNotices_[index] = std::move(*message);
  }
  observers_.notify(AppStateProperty::fileNotices);
}

void AppState::setNotification(std::optional<AppNotification> value) {
  // Clearing falls back to the lasting notice, or to nothing. The serial rises on a clear too:
  // with a lasting notice at serial 1 and a newer one at 2, clearNotification(2) brings the
  // lasting one back as serial 3.
  notification_ = value ? std::move(value) : lastingNotification_;
  ++notificationSerial_;
  observers_.notify(AppStateProperty::notification);
}

void AppState::setLastingNotification(AppNotification value) {
  lastingNotification_ = value;
  setNotification(std::move(value));
}

void AppState::endLastingNotification() {
  if (!lastingNotification_) return;
  // Whether it is showing must be known before the reset, and the reset must come before
  // setNotification, which would otherwise restore the same notice. A newer notice on top is left
  // alone.
  const bool showing = notification_ == lastingNotification_;
  lastingNotification_.reset();
  if (showing) setNotification(std::nullopt);
}

void AppState::clearNotification(std::uint64_t serial) {
  if (serial == notificationSerial_ && notification_) setNotification(std::nullopt);
}

void AppState::applySessionStateChange(SessionState state, TimePoint now,
                                       bool startEndsLastingNotice) {
  // The live text is emptied at the next start, not at the end, so it is still here to be copied
  // when the session turns idle.
  if (state == SessionState::idle && !liveTranscript_.empty()) setLastDictation(liveTranscript_);
  // The outcome is settled before the state changes, so whoever follows the state reads the
  // outcome that goes with it.
  if (state == SessionState::streaming) {
    if (startEndsLastingNotice) endLastingNotification();
    setDictationOutcome(DictationOutcome::pending);
    store(dictationEngineFailed_, false, AppStateProperty::dictationEngineFailed);
  } else if (state == SessionState::idle && dictationOutcome_ == DictationOutcome::pending) {
    // Only a pending outcome is settled here; pasted and unpasted outlast the end of the session.
    setDictationOutcome(DictationOutcome::nothingPasted);
  }
  setSessionState(state);
  if (state == SessionState::streaming) {
    setStreamingStartTime(now);
    setLiveTranscript(std::string());
  } else if (state == SessionState::idle) {
    setStreamingStartTime(std::nullopt);
  }
}

}  // namespace vqapp
