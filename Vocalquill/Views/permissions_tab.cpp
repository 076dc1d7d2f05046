/*
 * Keeps a snapshot of the microphone, speech and accessibility statuses and turns it into rows of
 * text, button title and hint. The snapshot is read in refresh(), which then tells the observers;
 * the row functions use what it stored, so a row is as old as the last refresh. The microphone and
 * speech buttons start a request, whose callback comes back through the main queue to refresh(),
 * or open a settings page. The accessibility request answers at once, and a refusal is kept for
 * the hint until trust is seen or a later request is not refused.
 */
#include "Vocalquill/Views/permissions_tab.hpp"

#include "Vocalquill/Platform/log.hpp"

namespace vqapp {

namespace {

std::string_view statusName(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::notDetermined:
      return "notDetermined";
    case AuthorizationStatus::denied:
      return "denied";
    case AuthorizationStatus::restricted:
      return "restricted";
    case AuthorizationStatus::authorized:
      return "authorized";
  }
  // Reached when the value is none of the four enumerators, since the switch has no default.
  return "unknown";
}

}  // namespace

std::shared_ptr<PermissionsTab> PermissionsTab::make(Environment environment) {
  // The tab must be owned by a shared_ptr before weak_from_this() in the button handlers can yield
  // a usable pointer.
  auto tab = std::shared_ptr<PermissionsTab>(new PermissionsTab(std::move(environment)));
  if (tab->env_.accessibility && tab->env_.main) {
    // Weak, so that the registered callback does not keep the tab alive; once the tab is gone the
    // callback does nothing.
    std::weak_ptr<PermissionsTab> weak = tab;
    tab->trustSubscription_ = tab->env_.accessibility->observeTrust([weak, main = tab->env_.main] {
      // The refresh is queued on main instead of running inside the trust callback, and the tab is
      // looked up only there because it may be gone by then.
      main->async([weak] {
        if (auto self = weak.lock()) self->refresh();
      });
    });
  }
  return tab;
}

std::string PermissionsTab::accessibilityHint() const {
  // Trust comes first: once accessibility is on, the restart hint replaces any refusal text.
  if (axTrusted_) return std::string(kAccessibilityRestartHint);
  if (accessibilityRefusal_) {
    // With the reason "no bus" the text reads "Accessibility could not be turned on: no bus. "
    // followed by the refused hint.
    return "Accessibility could not be turned on: " + *accessibilityRefusal_ + ". " +
           std::string(kAccessibilityRefusedHint);
  }
  return std::string(kAccessibilityHint);
}

PermissionsTab::Row PermissionsTab::microphoneRow() const {
  const bool granted = micStatus_ == AuthorizationStatus::authorized;
  const auto mark = granted ? Row::Mark::granted : Row::Mark::notGranted;
  // The ordinary status texts serve real permissions, a missing Permissions object and a granted
  // microphone. What remains is a system that asks for no permission and still has no usable
  // microphone, which means there is no input device.
  if (!env_.permissions || env_.permissions->microphoneIsAPermission() || granted) {
    return {mark, std::string(statusText(micStatus_)), std::string(buttonTitle(micStatus_)), {}};
  }
  // An empty title means no button, so the row offers one only when the opener can really show the
  // sound settings.
  const bool canOpen = env_.urlOpener && env_.urlOpener->canOpenSoundSettings();
  return {mark, std::string(kNoInputDeviceText), canOpen ? "Open Settings" : "",
          std::string(kNoInputDeviceHint)};
}

PermissionsTab::Row PermissionsTab::speechRecognitionRow() const {
  if (env_.permissions && !env_.permissions->speechRecognitionUsed()) {
    return {Row::Mark::none, std::string(kSpeechRecognitionUnusedText), {}, {}};
  }
  const bool granted = srStatus_ == AuthorizationStatus::authorized;
  return {granted ? Row::Mark::granted : Row::Mark::notGranted,
          std::string(statusText(srStatus_)),
          std::string(buttonTitle(srStatus_)),
          {}};
}

PermissionsTab::Row PermissionsTab::accessibilityRow() const {
  if (axTrusted_) {
    return {Row::Mark::granted, std::string(accessibilityText(true)), {}, accessibilityHint()};
  }
  return {Row::Mark::notGranted, std::string(accessibilityText(false)), "Turn On",
          accessibilityHint()};
}

std::string_view PermissionsTab::statusText(AuthorizationStatus status) {
  switch (status) {
    case AuthorizationStatus::notDetermined:
      return "Not requested";
    case AuthorizationStatus::restricted:
      return "Restricted — open Settings";
    case AuthorizationStatus::denied:
      return "Denied — open Settings";
    case AuthorizationStatus::authorized:
      return "Granted";
  }
  return "Unknown";
}

std::string_view PermissionsTab::buttonTitle(AuthorizationStatus status) {
  if (status == AuthorizationStatus::authorized) return "";
  // Denied and restricted cannot be asked again from here, so they lead to settings, as does a
  // value outside the known four.
  return status == AuthorizationStatus::notDetermined ? "Request Access" : "Open Settings";
}

void PermissionsTab::refresh() {
  // Without a Permissions or Accessibility object the matching fields keep their values, at first
  // notDetermined and false.
  if (env_.permissions) {
    micStatus_ = env_.permissions->microphoneStatus();
    srStatus_ = env_.permissions->speechStatus();
  }
  if (env_.accessibility) axTrusted_ = env_.accessibility->isProcessTrusted();
  // Forgetting the refusal here means that switching accessibility off later brings back the
  // ordinary hint, not an outdated reason.
  if (axTrusted_) accessibilityRefusal_.reset();
  observers_.notify();
}

void PermissionsTab::handleMicrophoneButton() {
  Logger::ui().info("permissions: mic button tapped — prior state {}",
                    Public(statusName(micStatus_)));
  // Tested before the status, because here even a notDetermined microphone must not lead to a
  // permission request.
  if (env_.permissions && !env_.permissions->microphoneIsAPermission()) {
    // No permission to ask for: the input device is chosen in the desktop's sound settings.
    Logger::ui().info("permissions: opening settings for {}", Public("sound"));
    if (env_.urlOpener) env_.urlOpener->openSoundSettings();
    return;
  }
  if (micStatus_ == AuthorizationStatus::notDetermined && env_.permissions) {
    std::weak_ptr<PermissionsTab> weak = weak_from_this();
    auto main = env_.main;
    // The answer itself is ignored; refresh() reads the status anew. The queue is captured on its
    // own so that the callback can reach it after the tab is gone.
    env_.permissions->requestMicrophoneAccess([weak, main](bool) {
      main->async([weak] {
        if (auto self = weak.lock()) self->refresh();
      });
    });
    return;
  }
  openPrivacyPane("Privacy_Microphone", "microphone");
}

void PermissionsTab::handleSpeechRecognitionButton() {
  Logger::ui().info("permissions: speech-recognition button tapped — prior state {}",
                    Public(statusName(srStatus_)));
  if (srStatus_ == AuthorizationStatus::notDetermined && env_.permissions) {
    std::weak_ptr<PermissionsTab> weak = weak_from_this();
    auto main = env_.main;
    env_.permissions->requestSpeechAuthorization([weak, main](AuthorizationStatus) {
      main->async([weak] {
        if (auto self = weak.lock()) self->refresh();
      });
    });
    return;
  }
  openPrivacyPane("Privacy_SpeechRecognition", "speech-recognition");
}

void PermissionsTab::handleAccessibilityButton() {
  Logger::ui().info("permissions: accessibility button tapped — prior trusted {}",
                    Public(axTrusted_ ? 1 : 0));
  if (!env_.accessibility) return;
  const auto result = env_.accessibility->requestTrust();
  const auto level =
      result.outcome == Accessibility::TrustRequest::refused ? LogLevel::error : LogLevel::info;
  Logger::ui().log(level, "permissions: asked the accessibility bus to enable accessibility: {}",
                   Public(describe(result)));
  // The refusal is stored before refresh(), whose observers may read the hint straight away;
  // refresh() still drops it if the process turns out to be trusted.
  if (result.outcome == Accessibility::TrustRequest::refused) {
    accessibilityRefusal_ = result.reason;
  } else {
    accessibilityRefusal_.reset();
  }
  refresh();
}

void PermissionsTab::openPrivacyPane(std::string_view anchor, std::string_view name) {
  Logger::ui().info("permissions: opening settings for {}", Public(name));
  if (env_.urlOpener) env_.urlOpener->open(std::string(kSettingsURLPrefix) + std::string(anchor));
}

}  // namespace vqapp
