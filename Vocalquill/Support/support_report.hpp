#pragma once
// The support report: one multipart/form-data POST to the maintainers' chat webhook, carrying
// the message as "payload_json" and, when attached, the diagnostic zip as "files[0]".
//
// The webhook URL is configuration ("reportWebhookURL" in the settings, else the environment
// variable VOCALQUILL_REPORT_WEBHOOK_URL). Its path carries the webhook's token, so the URL never
// appears in a log line or a failure text.
#include <optional>
#include <string>

#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/http.hpp"
#include "Vocalquill/Support/support_bundle.hpp"

namespace vqapp {

inline constexpr std::string_view kReportWebhookEnvironment = "VOCALQUILL_REPORT_WEBHOOK_URL";

struct SupportAttachment {
  std::string bytes;
  std::string fileName;
};

struct SupportReport {
  std::string email;
  std::string description;
  std::optional<SupportAttachment> attachment;
};

// The configured webhook URL, or nothing.
std::optional<std::string> reportWebhookURL(const Defaults& defaults);

// "Vocalquill-" and a new random UUID in upper case.
std::string makeReportBoundary();

// The chat message: e-mail, versions, operating system and description.
std::string supportMessage(const std::string& email, const std::string& description,
                           const AppBundleInfo& app, const std::string& osVersion);

// The request body, byte for byte.
std::string multipartBody(const std::string& boundary, const std::string& payloadJson,
                          const std::optional<SupportAttachment>& attachment);

// Sends the report; nothing on success, else the failure text to show.
std::optional<std::string> uploadReport(Http& http, const std::optional<std::string>& webhookURL,
                                        const SupportReport& report, const AppBundleInfo& app,
                                        const std::string& osVersion,
                                        const std::string& boundary = makeReportBoundary());

// E-mail trimming: spaces (any Unicode space separator) and tabs at both ends, not line breaks.
std::string trimSpacesAndTabs(const std::string& text);

}  // namespace vqapp
