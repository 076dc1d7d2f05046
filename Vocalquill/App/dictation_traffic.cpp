// A dictation's traffic: the hotkey's triggers (and the presses refused), the microphone, the
// overlay, the engines' transcripts into the session, and the coordinator's own notices.

#include "Vocalquill/App/accessibility_reach_log.hpp"
#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Services/hotkey_service.hpp"
#include "Vocalquill/Text/text_metrics.hpp"

namespace vqapp {

namespace {

bool isStartEvent(TriggerEvent event) {
  return event == TriggerEvent::holdStart || event == TriggerEvent::toggleStart;
}

// Why a press was refused, for the log: what is the matter on this system.
const char* refusalText(DictationBlocker::Reason reason) {
  if (reason == DictationBlocker::Reason::noSpeechModel) {
    return "the chosen engine's speech model is not installed";
  }
  if (reason == DictationBlocker::Reason::speechModelFailed) {
    return "the speech model failed to load";
  }
  return "the chosen speech engine does not exist on this system";
}

}  // namespace

void SessionManager::handleTriggerEvent(TriggerEvent event) {
  const bool isStart = isStartEvent(event);
  if (isStart) reachLog_->notePress();
  if (isStart && sessionOutdated()) {
    // A model was installed or removed after the session was built (a download or a delete
    // does not rebuild it): the session is built again, and this press is served by it. The
    // new session is installed on the session queue ahead of the forwarded trigger.
    Logger::session().info("model folder changed since the session was built — rebuilding it");
    buildSession();
  }
  if (isStart && engineBlocker_) {
    // A recording that cannot produce text is not started: no microphone, no timer; the
    // overlay says so at once and the menu-bar window says what to do.
    refusePress(engineBlocker_->reason, refusalText(engineBlocker_->reason));
    if (engineBlocker_->reason == DictationBlocker::Reason::speechModelFailed) {
      // Tried again in the background (one load at a time), so a model that loads serves the
      // next press.
      if (enginePreload_ && !engineLoading_) {
        engineLoading_ = true;
        enginePreload_();
      }
    }
    return;
  }
  if (isStart) {
    if (!microphoneReady()) return;
    dictationUnderWay_ = true;
    // The user's clipboard is read while the user speaks, so that the paste finds it read.
    paster_->readAhead();
    // Until the model has loaded nothing is recorded: the overlay says it waits, and only
    // shows a recording once the load has succeeded.
    setDictationAwaitsModel(engineLoading_);
    env_.mainQueue->async([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->showOverlay();
    });
  } else {
    dictationUnderWay_ = false;
    // The paste comes soon and waits for the user's clipboard only briefly from now.
    paster_->keyReleased();
    setDictationAwaitsModel(false);
  }
  sessionQueue_->async([weak = weak_from_this(), event, isStart] {
    if (auto self = weak.lock()) self->forwardTriggerEvent(event, isStart);
  });
}

bool SessionManager::microphoneReady() {
  switch (env_.permissions->microphoneStatusForRecording()) {
    case AuthorizationStatus::authorized:
      microphoneFound();
      return true;
    case AuthorizationStatus::notDetermined:
      // The user answers the system's question, then presses again.
      hotkeyService_->startRefused();
      env_.permissions->requestMicrophoneAccess([weak = weak_from_this()](bool granted) {
        if (auto self = weak.lock()) self->handleMicrophoneAccessResult(granted);
      });
      return false;
    default:
      microphoneLost();
      return false;
  }
}

void SessionManager::microphoneLost() {
  env_.mainQueue->async([weak = appState_] {
    if (auto appState = weak.lock()) appState->setHasMicPermission(false);
  });
  microphoneMissing_ = true;
  publishBlocker();
  refusePress(DictationBlocker::Reason::noMicrophone, "no microphone");
}

void SessionManager::microphoneFound() {
  env_.mainQueue->async([weak = appState_] {
    if (auto appState = weak.lock()) appState->setHasMicPermission(true);
  });
  if (microphoneMissing_) {
    microphoneMissing_ = false;
    publishBlocker();
  }
}

void SessionManager::setDictationAwaitsModel(bool waiting) {
  if (auto appState = strongAppState()) appState->setDictationAwaitsModel(waiting);
}

void SessionManager::refusePress(DictationBlocker::Reason reason, const char* why) {
  Logger::session().error("dictation not started — {}", Public(why));
  hotkeyService_->startRefused();
  overlayPanel_->showRefused(reason);
}

void SessionManager::handleMicrophoneAccessResult(bool granted) {
  env_.mainQueue->async([weak = appState_, granted] {
    if (auto appState = weak.lock()) appState->setHasMicPermission(granted);
  });
  runOnMain([granted](SessionManager& self) {
    self.microphoneMissing_ = !granted;
    self.publishBlocker();
  });
}

void SessionManager::forwardTriggerEvent(TriggerEvent event, bool isStart) {
  if (!ffiSession_) return;
  ffiSession_->onTriggerEvent(event);
  dispatchPendingPolishes();
  if (isStart || !ffiSession_) return;
  if (ffiSession_->state() == SessionState::idle) {
    dismissOverlayAfterPastes();
  }
}

void SessionManager::showOverlay() {
  // A new dictation has pasted nothing yet; the overlay must not show the last one's outcome.
  if (auto appState = strongAppState();
      appState && appState->sessionState() == SessionState::idle) {
    appState->setDictationOutcome(DictationOutcome::pending);
  }
  overlayPanel_->show([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->cancelDictation();
  });
}

void SessionManager::dismissOverlayAfterPastes() {
  // After the reports of the dictation's pastes and its end (see followPastesOn): the overlay
  // stays long enough for what became of the text.
  pasteQueue_->async([weak = weak_from_this(), main = env_.mainQueue] {
    main->async([weak] {
      if (auto self = weak.lock()) self->dismissOverlaySoon();
    });
  });
}

void SessionManager::dismissOverlaySoon() {
  // A press made while the last dictation's paste waited: the overlay is the new dictation's.
  if (dictationUnderWay_) return;
  auto appState = strongAppState();
  // Something to read (text not pasted, the clipboard not kept) stays long enough to be read.
  const bool toRead = appState && (appState->dictationOutcome() == DictationOutcome::unpasted ||
                                   appState->clipboardLoss());
  overlayPanel_->dismiss(toRead ? kUnpastedOverlayDelay : kOverlayDismissDelay);
}

void SessionManager::cancelDictation() {
  dictationUnderWay_ = false;
  setDictationAwaitsModel(false);
  sessionQueue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (self && self->ffiSession_) self->ffiSession_->cancelSession();
  });
  overlayPanel_->dismiss();
}

void SessionManager::handlePartialTranscript(const std::string& text) {
  if (!ffiSession_) return;
  ffiSession_->onPartialTranscript(text);
  dispatchPendingPolishes();
}

void SessionManager::handleSegmentTranscript(const std::string& text) {
  if (!ffiSession_) return;
  ffiSession_->onSegmentTranscript(text);
}

void SessionManager::handlePartialTick(const std::string& text) {
  Logger::session().debug("partial tick chars={} text={}", graphemeCount(text), Private(text));
  if (!ffiSession_) return;
  ffiSession_->onPartialTranscript(text);
  dispatchPendingPolishes();
}

// ---- Notices -----------------------------------------------------------------------------------

void SessionManager::runOnMain(std::function<void(SessionManager&)> action) {
  env_.mainQueue->async([weak = weak_from_this(), action = std::move(action)] {
    if (auto self = weak.lock()) action(*self);
  });
}

void SessionManager::raiseCoordinatorNotice(const std::string& message, NotificationLevel level) {
  auto appState = strongAppState();
  if (!appState) return;
  appState->setNotification(AppNotification{message, level});
  // The clear removes this notice only, never a newer one.
  env_.mainQueue->asyncAfter(kCoordinatorNoticeDuration,
                             [weak = appState_, serial = appState->notificationSerial()] {
                               if (auto state = weak.lock()) state->clearNotification(serial);
                             });
}

void SessionManager::raiseLastingNotice(const std::string& message) {
  if (auto appState = strongAppState()) {
    appState->setLastingNotification(AppNotification{message, NotificationLevel::warning});
  }
}

}  // namespace vqapp
