/*
 * Takes a support report from typed fields to a success or failure phase, handing the slow work to
 * the settings environment's background queue. submitReport() copies what the job needs, the job
 * returns an error text or nothing, and the completion turns that into the next phase. The phase
 * also guards the steps: a submission starts only from the form, a retry only from a failure.
 */
#include "Vocalquill/Views/support_bundle_sheet.hpp"

#include <fstream>
#include <iterator>
#include <variant>

#include "Vocalquill/Platform/Common/url_text.hpp"
#include "Vocalquill/Platform/http.hpp"
#include "Vocalquill/Platform/log.hpp"

namespace vqapp {

std::shared_ptr<SupportBundleSheet> SupportBundleSheet::make(SupportSheetDependencies dependencies,
                                                             std::function<void()> dismiss) {
  // Read before the dependencies are moved into the sheet, which leaves this parameter's callback
  // unspecified.
  const auto address = dependencies.webhookURL ? dependencies.webhookURL() : std::nullopt;
  auto sheet = std::shared_ptr<SupportBundleSheet>(
      new SupportBundleSheet(std::move(dependencies), std::move(dismiss)));
  // Said before anything is typed: a report could never be sent.
  if (!address || !isParsableUrl(*address)) sheet->phase_ = Phase::notSetUp;
  return sheet;
}

bool SupportBundleSheet::canSubmit() const {
  return !trimSpacesAndTabs(email_).empty() && !trimSpacesAndTabs(description_).empty();
}

void SupportBundleSheet::submitReport() {
  if (phase_ != Phase::form || !canSubmit()) return;
  // Set before the job is queued, so a second click finds the wrong phase and sends nothing.
  phase_ = Phase::submitting;
  changed();
  // The e-mail goes out trimmed, the description exactly as typed; canSubmit() trims it only to
  // test for emptiness.
  SupportReport report{trimSpacesAndTabs(email_), description_, std::nullopt};
  auto work = [dependencies = dependencies_, attach = attachBundle_,
               report = std::move(report)]() mutable -> std::optional<std::string> {
    if (attach) {
      auto built = SupportBundleService::generate(dependencies.bundleSources());
      if (auto* error = std::get_if<SupportBundleError>(&built)) return error->message;
      const auto& bundle = std::get<SupportBundleService::Bundle>(built);
      std::ifstream in(bundle.zipPath, std::ios::binary);
      std::string bytes{std::istreambuf_iterator<char>(in), {}};
      // A zip that could not be opened has failbit set without eofbit. The result is kept until
      // the folder is discarded, so the failure path removes it too.
      const bool readFailed = !in.good() && !in.eof();
      // The zip is read into memory; its private folder goes now, so no copy of the
      // diagnostics outlives the submission.
      SupportBundleService::discardBundle(bundle);
      if (readFailed) return std::string("Could not read the diagnostic bundle.");
      report.attachment = SupportAttachment{std::move(bytes), bundle.zipPath.filename().string()};
    }
    auto url = dependencies.webhookURL ? dependencies.webhookURL() : std::nullopt;
    return uploadReport(*dependencies.environment.http, url, report, dependencies.app,
                        dependencies.osVersion);
  };
  // The sheet may be gone before the upload ends; the weak pointer then drops the outcome instead
  // of keeping the sheet alive.
  std::weak_ptr<SupportBundleSheet> weak = weak_from_this();
  dependencies_.environment.inBackground<std::optional<std::string>>(
      std::move(work),
      [weak](std::optional<std::string> failure) {
        auto self = weak.lock();
        if (!self) return;
        if (failure) {
          self->phase_ = Phase::failed;
          self->failureMessage_ = *failure;
        } else {
          self->phase_ = Phase::success;
        }
        self->changed();
      },
      [](const std::string& reason) -> std::optional<std::string> {
        return "The report could not be sent: " + reason;
      });
}

void SupportBundleSheet::tryAgain() {
  if (phase_ != Phase::failed) return;
  phase_ = Phase::form;
  changed();
}

void SupportBundleSheet::dismiss() {
  if (phase_ == Phase::submitting) return;
  if (dismiss_) dismiss_();
}

}  // namespace vqapp
