// Polishing: the selection badge and select-and-polish, and the worker that sends the session's
// pending polishes one by one on the polish queue and hands the results back.

#include <thread>

#include "Vocalquill/App/paste_reporting_injector.hpp"
#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Services/hotkey_service.hpp"
#include "Vocalquill/Services/http_transport_service.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"

namespace vqapp {

// One segment waiting for its polish request, and the session it came from.
struct SessionManager::PolishUnit {
  // Place in its batch, counted from 0. A unit above 0 waits before its request, so of three units
  // the first goes out at once and the other two each pause first.
  std::size_t index = 0;
  SegmentHandle handle;
  std::string rawText;
  std::string apiKey;
  std::vector<std::string> customTerms;
  std::string provider;
  std::string model;
  // The generation of the session that was installed when the unit was queued. It is compared
  // again before the request and before the delivery, because a rebuild may happen in between.
  std::uint64_t generation = 0;
};

// ---- Selection and select-and-polish -----------------------------------------------------------

void SessionManager::handleSelectionAppeared() {
  // Kept for the error texts as well: they appear where the pointer was when the selection came
  // up, not where it has moved to since.
  lastCursorPoint_ = env_.screens->mouseLocation();
  env_.mainQueue->async([self = shared_from_this(), point = lastCursorPoint_] {
    self->polishLogoPanel_->show(point);
    self->hotkeyService_->polishLogoVisible = true;
  });
}

void SessionManager::handleSelectionCleared() {
  env_.mainQueue->async([self = shared_from_this()] {
    self->polishLogoPanel_->dismiss();
    self->hotkeyService_->polishLogoVisible = false;
  });
}

// Dismisses the badge before the run starts. The run's errors come back through the service's
// callbacks to the two methods below, which show them on the same panel.
void SessionManager::handlePolishBadgeTapped() {
  polishLogoPanel_->dismiss();
  hotkeyService_->polishLogoVisible = false;
  // A new run tells its own outcome; what an earlier paste left to do by hand is over (the new
  // selection has replaced the primary selection it spoke of).
  if (!selectAndPolishService_->isRunning()) {
    if (auto appState = strongAppState()) appState->endLastingNotification();
  }
  selectAndPolishService_->run();
}

void SessionManager::showSelectAndPolishError(const std::string& message) {
  polishLogoPanel_->showError(message, lastCursorPoint_);
}

// Tells of a run whose paste went wrong in up to two places: a short text on the panel and a
// longer lasting notice. Drift is looked at first, then a failed paste, then a clipboard loss, and
// the first that applies gives the panel its text.
void SessionManager::showSelectAndPolishPasteTrouble(const PasteResult& result,
                                                     SelectionDrift drift) {
  const auto loss = clipboardLossOf(result);
  std::string notice;
  if (drift != SelectionDrift::none) {
    const MovedSelection why = drift == SelectionDrift::otherWindow ? MovedSelection::otherWindow
                               : drift == SelectionDrift::changed   ? MovedSelection::changed
                                                                    : MovedSelection::unchecked;
    polishLogoPanel_->showError(movedSelectionShortText(why), lastCursorPoint_);
    notice = movedSelectionNotice(why, unpastedTextOf(result));
  } else if (!result.pasted()) {
    const UnpastedText text = unpastedTextOf(result);
    polishLogoPanel_->showError(unpastedShortText(text, UnpastedKind::polishedText),
                                lastCursorPoint_);
    notice = unpastedNotice(text, UnpastedKind::polishedText);
  } else if (loss) {
    polishLogoPanel_->showError(clipboardLossShortText(*loss), lastCursorPoint_);
  }
  // The loss joins whatever notice there is already. After a failed paste the two sentences are
  // separated by a space; after a paste that succeeded the loss stands alone, without a leading
  // space.
  if (loss) notice += (notice.empty() ? "" : " ") + clipboardLossNotice(*loss);
  if (!notice.empty()) raiseLastingNotice(notice);
}

// ---- Polish worker -----------------------------------------------------------------------------

void SessionManager::dispatchPendingPolishes() {
  // Reads the session and its generation, which belong to the session queue, so this has to run
  // there.
  if (!ffiSession_) return;
  auto batch = ffiSession_->takePendingPolishes();
  if (batch.empty()) return;
  const std::string provider = settings::read(*env_.defaults, settings::provider);
  const std::string model = settings::read(*env_.defaults, settings::model);
  const auto apiKey = env_.loadApiKey ? env_.loadApiKey(provider) : std::nullopt;
  if (!apiKey) return;
  const auto terms = settings::read(*env_.defaults, settings::customTerms);
  // All units of a batch share the provider, model, key and terms read above; a settings change
  // made later does not reach units already queued.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    PolishUnit unit{i,        batch[i].handle, batch[i].rawText,    *apiKey, terms,
                    provider, model,           installedGeneration_};
    // The job holds the manager weakly, so polishes still waiting do not keep it alive; once it is
    // gone they do nothing.
    polishQueue_->async([weak = weak_from_this(), unit = std::move(unit)] {
      if (auto self = weak.lock()) self->performPolish(unit);
    });
  }
}

// Runs on the polish queue and holds it until the response is in, which on a serial queue keeps
// requests from overlapping. Only the delivery moves to the session queue, since the session may
// be touched there alone.
void SessionManager::performPolish(const PolishUnit& unit) {
  // A unit outlives neither its session nor the key it was queued with: after a rebuild the
  // segment handles name segments of another session.
  if (unit.generation != sessionGeneration_.load()) return;
  if (unit.index > 0) {
    // The environment can supply its own pause in place of the real sleep.
    if (env_.polishPause) {
      env_.polishPause(kPolishSpacing);
    } else {
      std::this_thread::sleep_for(kPolishSpacing);
    }
    // Asked again because a rebuild may have happened during the pause; without this, a request
    // would go out for a session that no longer exists.
    if (unit.generation != sessionGeneration_.load()) return;
  }
  const auto& log = Logger::session();
  const auto request = env_.core->build_polish_request(unit.rawText, unit.apiKey, unit.customTerms,
                                                       unit.provider, unit.model);
  const auto result = transportService_->send(request);
  std::optional<std::string> delivered;
  if (!result.ok()) {
    log.error("polish: transport error: {}",
              Public(std::get<TransportError>(result.value).message()));
    showPolishWarning(kPolishNetworkWarning);
  } else {
    const auto& response = std::get<HttpResponse>(result.value);
    // Picked out before parsing so that it gets a warning of its own. Responses with another
    // status go to the parser, and one it gets nothing from counts as a failed polish.
    if (response.status == 429) {
      log.error("polish: rate limited (429)");
      showPolishWarning(kPolishRateLimitedWarning);
    } else {
      delivered = env_.core->parse_polish_response(response, unit.provider);
      if (!delivered) showPolishWarning(kPolishFailedWarning);
    }
  }
  // Posted after failures too, with an empty result, so the session hears that the segment's
  // request is over.
  sessionQueue_->async([self = shared_from_this(), unit, delivered] {
    // The installed generation changes on this queue together with the session. If generation 3 is
    // torn down, the counter goes to 4 and the installed value to 0; the next session installs as
    // 5, so a late result of 3 matches neither.
    if (!self->ffiSession_ || self->installedGeneration_ != unit.generation) return;
    self->ffiSession_->deliverPolishResult(unit.handle, delivered);
  });
}

void SessionManager::showPolishWarning(const char* message) {
  // The exchange lets only the first caller through. The flag covers all the polish warnings, not
  // just rate limits, and is lowered when a session is built, so the user sees one warning per
  // session.
  if (rateLimitNotified_.exchange(true)) return;
  std::string text = message;
  env_.mainQueue->async([weak = appState_, mainQueue = env_.mainQueue, text] {
    auto appState = weak.lock();
    if (!appState) return;
    appState->setNotification(AppNotification{text, NotificationLevel::warning});
    appState->setPolishWarning(text);
    // The clear removes this notice only, never a newer one.
    mainQueue->asyncAfter(kCoordinatorNoticeDuration,
                          [weak, serial = appState->notificationSerial()] {
                            if (auto state = weak.lock()) state->clearNotification(serial);
                          });
  });
}

}  // namespace vqapp
