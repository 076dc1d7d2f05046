#pragma once

// The permissions tab: microphone, speech recognition and accessibility, each granted or not,
// with a button that asks for the permission while the user was never asked and otherwise opens
// the matching settings page. The statuses are snapshots taken by refresh(), which the widget
// runs when the tab is shown and whenever the application becomes active, and which runs by
// itself when the desktop's accessibility switch turns. Accessibility has no settings page on
// this desktop: its button asks the desktop to turn accessibility on.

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
  static constexpr std::string_view kAccessibilityHint =
      "If the toggle doesn't work after adding Vocalquill, remove it from the list first, then "
      "re-add it.";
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

  AuthorizationStatus micStatus() const { return micStatus_; }
  AuthorizationStatus srStatus() const { return srStatus_; }
  bool axTrusted() const { return axTrusted_; }
  bool showsAccessibilityHint() const { return !axTrusted_; }
  // The hint under the accessibility row; empty while accessibility is on.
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
