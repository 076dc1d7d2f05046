#pragma once

// The permissions tab: microphone, speech recognition and accessibility, each granted or not,
// with a button that asks for the permission while the user was never asked and otherwise opens
// the matching settings page. The statuses are snapshots taken by refresh(), which the widget
// runs when the tab is shown and whenever the application becomes active, and which runs by
// itself when the desktop's accessibility switch turns.
//
// On a system without these permissions (Linux) the rows say what holds there: a microphone
// that cannot be used is a missing input device, whose button opens the desktop's sound settings
// (where it has them); speech recognition is not used; accessibility is the desktop's own switch,
// which the button turns on (and nothing else ever does).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Vocalquill/Platform/accessibility.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/observers.hpp"
#include "Vocalquill/Platform/permissions.hpp"
#include "Vocalquill/Platform/url_opener.hpp"

namespace vqapp {

class PermissionsTab : public std::enable_shared_from_this<PermissionsTab> {
 public:
  // The desktop's switch: what needs it, and where it is turned on.
  static constexpr std::string_view kAccessibilityHint =
      "Select-and-polish needs accessibility to read the text you select. Turn On switches on "
      "your desktop's assistive technologies; applications that are already open must then be "
      "restarted to be seen. You can switch them off again in the desktop's accessibility "
      "settings.";
  // Once it is on: applications join the accessibility bus as they start.
  static constexpr std::string_view kAccessibilityRestartHint =
      "Applications opened before accessibility was turned on must be restarted to be seen by "
      "select-and-polish.";
  static constexpr std::string_view kNoInputDeviceText = "No input device found";
  static constexpr std::string_view kNoInputDeviceHint =
      "Connect a microphone, or choose an input device in your desktop's sound settings.";
  static constexpr std::string_view kSpeechRecognitionUnusedText =
      "Not used on this system (local models recognise speech)";
  // Shown instead once the desktop refused to turn accessibility on.
  static constexpr std::string_view kAccessibilityRefusedHint =
      "Turn on assistive technologies in your desktop's accessibility settings, or run "
      "\"gsettings set org.gnome.desktop.interface toolkit-accessibility true\" (at-spi2-core "
      "must be installed). Vocalquill notices the change by itself.";
  static constexpr std::string_view kSettingsURLPrefix =
      "x-apple.systempreferences:com.apple.preference.security?";

  struct Environment {
    std::shared_ptr<Queue> main;
    std::shared_ptr<Permissions> permissions;
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<UrlOpener> urlOpener;
  };

  static std::shared_ptr<PermissionsTab> make(Environment environment);

  // Texts of a status; any value outside the four known ones reads "Unknown".
  static std::string_view statusText(AuthorizationStatus status);
  static std::string_view buttonTitle(AuthorizationStatus status);  // empty when granted
  static std::string_view accessibilityText(bool trusted) {
    return trusted ? "Granted" : "Not granted";
  }

  // One row as the widget draws it.
  struct Row {
    enum class Mark { granted, notGranted, none };
    Mark mark = Mark::notGranted;
    std::string text;
    std::string button;  // empty: no button
    std::string hint;    // a line under the row; empty: none
  };
  Row microphoneRow() const;
  Row speechRecognitionRow() const;
  Row accessibilityRow() const;

  AuthorizationStatus micStatus() const { return micStatus_; }
  AuthorizationStatus srStatus() const { return srStatus_; }
  bool axTrusted() const { return axTrusted_; }
  // The hint under the accessibility row: how to turn it on while it is off, and which
  // applications it cannot reach yet once it is on.
  std::string accessibilityHint() const;

  void refresh();
  void handleMicrophoneButton();
  void handleSpeechRecognitionButton();
  void handleAccessibilityButton();

  [[nodiscard]] Subscription observe(std::function<void()> callback) {
    return observers_.add(std::move(callback));
  }

 private:
  explicit PermissionsTab(Environment environment) : env_(std::move(environment)) {}
  void openPrivacyPane(std::string_view anchor, std::string_view name);

  Environment env_;
  AuthorizationStatus micStatus_ = AuthorizationStatus::notDetermined;
  AuthorizationStatus srStatus_ = AuthorizationStatus::notDetermined;
  bool axTrusted_ = false;
  // Why the desktop refused the last request to turn accessibility on.
  std::optional<std::string> accessibilityRefusal_;
  ObserverList<> observers_;
  Subscription trustSubscription_;
};

}  // namespace vqapp
