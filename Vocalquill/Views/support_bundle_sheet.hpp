#pragma once
// The support report form's model: e-mail, description and the attach switch, and the phases
// form → submitting → success or failed. Submitting builds the diagnostic zip (when attached)
// and posts the report on the settings window's network queue, never on the main thread; the
// outcome comes back on the main queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vocalquill/Platform/observers.hpp"
#include "Vocalquill/Support/support_bundle.hpp"
#include "Vocalquill/Support/support_report.hpp"
#include "Vocalquill/Views/settings_environment.hpp"

namespace vqapp {

struct SupportSheetDependencies {
  SettingsEnvironment environment;
  // Where the diagnostic bundle reads from; asked on the network queue at each submission.
  std::function<SupportBundleService::Sources()> bundleSources;
  AppBundleInfo app;
  std::string osVersion;
  // The report's address, asked at each submission.
  std::function<std::optional<std::string>()> webhookURL;
};

class SupportBundleSheet : public std::enable_shared_from_this<SupportBundleSheet> {
 public:
  // notSetUp: this build has no address to send reports to; the form says so at once and
  // offers nothing to submit.
  enum class Phase { form, submitting, success, failed, notSetUp };

  static constexpr int kWidth = 460;
  static constexpr int kHeight = 380;
  static constexpr std::string_view kTitle = "Report an Issue";
  static constexpr std::string_view kEmailPlaceholder = "Your email";
  static constexpr std::string_view kDescriptionLabel = "Description";
  static constexpr std::string_view kAttachLabel = "Attach diagnostic bundle";
  static constexpr std::string_view kAttachDetail =
      "Logs, redacted settings, crash reports \u2014 no API keys or audio.";
  static constexpr std::string_view kCancel = "Cancel";
  static constexpr std::string_view kSubmit = "Submit Report";
  static constexpr std::string_view kSubmitting = "Submitting\u2026";
  static constexpr std::string_view kSubmittingDetail =
      "Generating bundle and uploading. This may take a few seconds.";
  static constexpr std::string_view kSuccess = "Report submitted!";
  static constexpr std::string_view kSuccessDetail =
      "Thank you. We'll review your issue and follow up via email.";
  static constexpr std::string_view kFailed = "Submission failed";
  static constexpr std::string_view kTryAgain = "Try Again";
  static constexpr std::string_view kClose = "Close";
  static constexpr std::string_view kNotSetUp = "Reporting is not set up";
  static constexpr std::string_view kNotSetUpDetail =
      "This build has no address to send reports to (the \"reportWebhookURL\" setting or the "
      "VOCALQUILL_REPORT_WEBHOOK_URL environment variable), so a report cannot be sent from "
      "here.";

  // `dismiss` closes the form. Without a usable report address the form opens in notSetUp.
  static std::shared_ptr<SupportBundleSheet> make(SupportSheetDependencies dependencies,
                                                  std::function<void()> dismiss);

  const std::string& email() const { return email_; }
  const std::string& description() const { return description_; }
  bool attachBundle() const { return attachBundle_; }
  Phase phase() const { return phase_; }
  // The failed phase's text.
  const std::string& failureMessage() const { return failureMessage_; }

  void setEmail(std::string value) { email_ = std::move(value); changed(); }
  void setDescription(std::string value) { description_ = std::move(value); changed(); }
  void setAttachBundle(bool value) { attachBundle_ = value; changed(); }

  // Both fields hold more than spaces and tabs.
  bool canSubmit() const;
  void submitReport();
  // Back to the form, every field as the user left it.
  void tryAgain();
  void dismiss();

  [[nodiscard]] Subscription observe(std::function<void()> callback) {
    return observers_.add(std::move(callback));
  }

 private:
  SupportBundleSheet(SupportSheetDependencies dependencies, std::function<void()> dismiss)
      : dependencies_(std::move(dependencies)), dismiss_(std::move(dismiss)) {}
  void changed() { observers_.notify(); }

  SupportSheetDependencies dependencies_;
  std::function<void()> dismiss_;
  std::string email_;
  std::string description_;
  bool attachBundle_ = true;
  Phase phase_ = Phase::form;
  std::string failureMessage_;
  ObserverList<> observers_;
};

}  // namespace vqapp
