#pragma once

// The single observable store of what the user interface shows. Confined to the main thread:
// created, read, written and destroyed there; other threads post their writes to the main
// queue. Observers hear of each property that changed, after the change.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Vocalquill/App/unpasted_text.hpp"
#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/observers.hpp"

namespace vqapp {

enum class AppStateProperty {
  sessionState,
  lastDictation,
  hasApiKey,
  hasMicPermission,
  hasAccessibilityPermission,
  onboardingCompleted,
  notification,
  polishWarning,
  liveTranscript,
  streamingStartTime,
  dictationOutcome,
  dictationEngineFailed,
  dictationBlocker,
  dictationAwaitsModel,
  fileNotices,
};

// What the dictation under way, or the last one, has come to. The overlay says "pasted" only
// for a dictation that pasted text, all of it.
enum class DictationOutcome {
  pending,        // started (or none yet), nothing pasted so far
  pasted,         // text of this dictation was pasted
  nothingPasted,  // ended without pasting anything
  unpasted,       // text of this dictation did not reach the focused application
};

struct AppNotification {
  std::string message;
  NotificationLevel level = NotificationLevel::info;
  bool operator==(const AppNotification&) const = default;
};

// Why a press of the key cannot record anything now. It lasts as long as its cause: the
// coordinator sets it when it finds the cause and clears it when the cause has gone, and the
// menu-bar window shows it all that time.
struct DictationBlocker {
  enum class Reason {
    noSpeechModel,      // the chosen engine's model is not installed
    speechModelFailed,  // the model is installed but did not load
    noSpeechEngine,     // the chosen engine does not exist on this system
    noMicrophone,       // no input device (or, where it is a permission, no access)
    noKeyListener,      // the key is not heard: the desktop gives no key listener
  };
  Reason reason = Reason::noSpeechModel;
  // The notice with its remedy.
  std::string notice;
  // For a model that failed to load: its id ("fun-asr-nano-2512", or a Whisper size such as
  // "base") and why it failed.
  std::string modelId;
  std::string failure;
  bool operator==(const DictationBlocker&) const = default;
};

class AppState {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  SessionState sessionState() const { return sessionState_; }
  const std::optional<std::string>& lastDictation() const { return lastDictation_; }
  bool hasApiKey() const { return hasApiKey_; }
  bool hasMicPermission() const { return hasMicPermission_; }
  bool hasAccessibilityPermission() const { return hasAccessibilityPermission_; }
  bool onboardingCompleted() const { return onboardingCompleted_; }
  const std::optional<AppNotification>& notification() const { return notification_; }
  const std::optional<std::string>& polishWarning() const { return polishWarning_; }
  const std::string& liveTranscript() const { return liveTranscript_; }
  const std::optional<TimePoint>& streamingStartTime() const { return streamingStartTime_; }
  DictationOutcome dictationOutcome() const { return dictationOutcome_; }
  // While the outcome is `unpasted`: the last text of the dictation that was not pasted.
  const std::optional<UnpastedText>& unpastedText() const { return unpastedText_; }
  // What of the user's clipboard content a paste of the dictation under way, or the last one,
  // could not keep.
  const std::optional<ClipboardLoss>& clipboardLoss() const { return clipboardLoss_; }
  // The speech engine reported an error during the dictation under way, or the last one.
  bool dictationEngineFailed() const { return dictationEngineFailed_; }
  const std::optional<DictationBlocker>& dictationBlocker() const { return dictationBlocker_; }
  // The dictation under way waits for its engine's model to finish loading: nothing is recorded
  // yet (and it may never be, should the load fail).
  bool dictationAwaitsModel() const { return dictationAwaitsModel_; }
  // What the user is told of each file of ours that could not be read (moved aside or left where
  // it was), in the order the files were first told of. A notice stays until its file is taken
  // up again (fixed and put back, or readable again); a file found unreadable again has a new one.
  const std::vector<std::string>& fileNotices() const { return fileNotices_; }
  // Counts the writes of the notice, so a timed clear can tell whether the notice it was meant
  // for is still the one showing.
  std::uint64_t notificationSerial() const { return notificationSerial_; }

  // Writing a value equal to the stored one notifies nobody...
  void setSessionState(SessionState value);
  void setLastDictation(std::optional<std::string> value);
  void setHasApiKey(bool value);
  void setHasMicPermission(bool value);
  void setHasAccessibilityPermission(bool value);
  void setOnboardingCompleted(bool value);
  void setPolishWarning(std::optional<std::string> value);
  void setLiveTranscript(std::string value);
  void setStreamingStartTime(std::optional<TimePoint> value);
  void setDictationOutcome(DictationOutcome value);
  // Text of the current dictation reached the focused application; a dictation of which some
  // text did not stays unpasted.
  void notePasted();
  // Text of the current dictation did not reach the focused application.
  void noteUnpasted(UnpastedText text);
  // A paste of the current dictation could not keep the user's clipboard content whole.
  void noteClipboardLoss(ClipboardLoss loss);
  // The engine failed; it counts against the dictation only while one is under way.
  void noteEngineFailed();
  // Something went wrong with the dictation under way, or the last one, that a notice of its own
  // tells (the engine failed, text was not pasted, the user's clipboard was not kept): an
  // informational end notice would hide it.
  bool dictationWentWrong() const {
    return dictationEngineFailed_ || dictationOutcome_ == DictationOutcome::unpasted ||
           clipboardLoss_.has_value();
  }
  void setDictationBlocker(std::optional<DictationBlocker> value);
  void setDictationAwaitsModel(bool value);
  // The notice of the file `file` (a name of the caller's, such as "settings.json"): set, or
  // taken away with nothing.
  void setFileNotice(const std::string& file, std::optional<std::string> message);
  // ...except for the notice: every write notifies, so the same notice raised twice shows twice.
  // Clearing it shows the lasting notice again, if there is one.
  void setNotification(std::optional<AppNotification> value);
  // Clears the notice only while it is still the one written as `serial`.
  void clearNotification(std::uint64_t serial);
  // A notice of what the user still has to do by hand after a paste (paste the text with a middle
  // click, copy their own content again): it stays until the next dictation or select-and-polish
  // starts, so that it is there whenever the menu-bar window is opened. A newer notice shows over
  // it for that notice's own time, and this one shows again once that one is cleared.
  void setLastingNotification(AppNotification value);
  // The next dictation or select-and-polish started: the lasting notice is over.
  void endLastingNotification();

  // A new session state from the core: a finished dictation's live text becomes the last
  // dictation, the streaming start time follows the state, a start opens a new outcome and an
  // end with nothing pasted settles it. A start ends the lasting notice unless told it was ended
  // already, when the dictation was pressed.
  void applySessionStateChange(SessionState state, TimePoint now,
                               bool startEndsLastingNotice = true);

  [[nodiscard]] Subscription observe(std::function<void(AppStateProperty)> callback) {
    return observers_.add(std::move(callback));
  }

 private:
  template <typename T>
  void store(T& field, T value, AppStateProperty property);

  SessionState sessionState_ = SessionState::idle;
  std::optional<std::string> lastDictation_;
  bool hasApiKey_ = false;
  bool hasMicPermission_ = false;
  bool hasAccessibilityPermission_ = false;
  bool onboardingCompleted_ = false;
  std::optional<AppNotification> notification_;
  std::optional<AppNotification> lastingNotification_;
  std::optional<std::string> polishWarning_;
  std::string liveTranscript_;
  std::optional<TimePoint> streamingStartTime_;
  DictationOutcome dictationOutcome_ = DictationOutcome::pending;
  std::optional<UnpastedText> unpastedText_;
  std::optional<ClipboardLoss> clipboardLoss_;
  bool dictationEngineFailed_ = false;
  std::optional<DictationBlocker> dictationBlocker_;
  bool dictationAwaitsModel_ = false;
  std::vector<std::string> fileNotices_;
  std::vector<std::string> fileNoticeFiles_;  // the file of each of fileNotices_
  std::uint64_t notificationSerial_ = 0;
  ObserverList<AppStateProperty> observers_;
};

}  // namespace vqapp
