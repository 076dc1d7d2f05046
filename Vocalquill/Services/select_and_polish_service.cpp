/*
 * Copies the selected text, has a language model polish it and pastes the result back over the
 * selection if that has not moved meanwhile. Steps alternate between two queues: blocking work
 * (copying, sending, pasting) runs on the request queue, and decisions, callbacks and the end of
 * the run on the main queue. One shared Run passes through the steps in turn, each queueing the
 * next as its last act, so its fields need no lock. Every path must end in finish, or later
 * presses stay ignored.
 */
#include "Vocalquill/Services/select_and_polish_service.hpp"

#include <future>

#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"
#include "Vocalquill/Text/text_metrics.hpp"

namespace vqapp {

namespace {

// Why the polished text was not pasted, for the log.
const char* reasonOf(SelectionDrift drift) {
  switch (drift) {
    case SelectionDrift::otherWindow:
      return "the keyboard focus moved to another window";
    case SelectionDrift::changed:
      return "the selection changed";
    case SelectionDrift::unknown:
    case SelectionDrift::none:
      break;
  }
  return "the selection could not be checked";
}

}  // namespace

// Decides whether a paste would still replace the text that was copied; only none allows it.
// Windows are compared first, then elements, then range and text. With 5 to 12 selected at the
// copy, 5 to 9 now is changed, and so is 5 to 12 holding other text. An element missing on either
// side skips the element comparisons, and the later checks decide.
SelectionDrift selectionDrift(std::uint64_t copiedWindow, const SelectionPlace& copied,
                              std::uint64_t nowWindow, const SelectionPlace& now) {
  if (copiedWindow != nowWindow) return SelectionDrift::otherWindow;
  const bool bothFound = !copied.element.empty() && !now.element.empty();
  if (bothFound && copied.window != now.window) return SelectionDrift::otherWindow;
  if (bothFound && copied.element != now.element) return SelectionDrift::changed;
  // Nothing selected at the copy: where the copied text came from is not known.
  if (!copied.known || !now.known || copied.start == copied.end) return SelectionDrift::unknown;
  if (copied.start != now.start || copied.end != now.end || copied.text != now.text) {
    return SelectionDrift::changed;
  }
  return SelectionDrift::none;
}

// What one run carries from step to step.
struct SelectAndPolishService::Run {
  PasteTarget target;
  SelectionPlace place;  // where the selection was as it was copied
  std::optional<std::string> copied;
  // Kept for the whole run so that the answer is parsed for the same provider the request was
  // built for, even if the setting changes meanwhile.
  std::string provider;
  std::optional<SendResult> sent;
  // Stays empty when the exchange failed or no polished text could be read from the answer.
  std::optional<std::string> polished;
};

SelectAndPolishService::SelectAndPolishService(Dependencies deps) : deps_(std::move(deps)) {}

void SelectAndPolishService::run() {
  if (isRunning_) {
    Logger::session().debug("selectAndPolish: already in-flight, ignoring");
    return;
  }
  isRunning_ = true;
  auto run = std::make_shared<Run>();
  // The closures hold the service through shared_from_this, so it must be owned by a shared_ptr
  // and stays alive until the run's queued steps are done.
  deps_.requestQueue->async([self = shared_from_this(), run] {
    const PasteTarget target = self->deps_.paster->focusedTarget();
    if (!copyKeystroke(target.style)) {
      // A copy keystroke would interrupt the program running in a terminal, or begin a command
      // of an editor such as Emacs.
      const auto& log = Logger::session();
      if (isTerminal(target.style)) {
        log.info("selectAndPolish: the focused window is a terminal ({}), not copying",
                 Public(target.name));
      } else {
        log.info("selectAndPolish: {} has no copy key that is safe to send, not copying",
                 Public(target.name));
      }
      // Nothing has been copied yet, so there is no clipboard to restore on this path.
      self->deps_.mainQueue->async([self] { self->finish(); });
      return;
    }
    run->target = target;
    // Read before the copy keystroke, which the application handles on the thread that would
    // answer this read.
    run->place = self->readSelectionPlace();
    run->copied = self->deps_.paster->copy(target);
    self->deps_.mainQueue->async([self, run] { self->afterCopy(run); });
  });
}

void SelectAndPolishService::afterCopy(const std::shared_ptr<Run>& run) {
  const auto& log = Logger::session();
  const auto& text = run->copied;
  // A single grapheme counts as no selection: "a" ends the run, "ok" goes on.
  if (!text || graphemeCount(*text) <= 1) {
    log.debug("selectAndPolish: clipboard empty after ⌘C, aborting");
    restoreClipboard();
    return finish();
  }
  log.info("selectAndPolish: polishing {} chars", graphemeCount(*text));

  const auto& defaults = *deps_.defaults;
  run->provider = settings::read(defaults, settings::provider);
  const std::string model = settings::read(defaults, settings::model);
  // A missing loader is treated like a missing key.
  auto apiKey = deps_.loadApiKey ? deps_.loadApiKey(run->provider) : std::nullopt;
  if (!apiKey) {
    log.error("selectAndPolish: no API key for provider {}", Public(run->provider));
    restoreClipboard();
    return finish();
  }
  // Settings are read here and captured by value, so a change made during the exchange does not
  // reach this request.
  const std::vector<std::string> terms = settings::read(defaults, settings::customTerms);
  const std::string instructions = settings::read(defaults, settings::selectPolishPrompt);

  // Building, sending and reading run off the main queue; the main queue goes on serving the
  // hotkey and the badge meanwhile.
  deps_.requestQueue->async([self = shared_from_this(), run, text = *text, instructions,
                             key = std::move(*apiKey), terms, model] {
    const HttpRequest request = self->deps_.core->build_select_polish_request(
        text, instructions, key, terms, run->provider, model);
    run->sent = self->deps_.transportService->send(request);
    // Any response is handed to the parser whatever its status; afterExchange looks at the status
    // only if no text came out.
    if (run->sent->ok()) {
      run->polished = self->deps_.core->parse_polish_response(
          std::get<HttpResponse>(run->sent->value), run->provider);
    }
    self->deps_.mainQueue->async([self, run] { self->afterExchange(run); });
  });
}

void SelectAndPolishService::afterExchange(const std::shared_ptr<Run>& run) {
  const auto& log = Logger::session();
  if (!run->sent->ok()) {
    log.error("selectAndPolish: transport error: {}",
              Public(std::get<TransportError>(run->sent->value).message()));
    restoreClipboard();
    // Callbacks run before finish, so a run started from inside one is still ignored as in flight.
    if (onError) onError(kSelectPolishNetworkError);
    return finish();
  }
  if (run->polished) {
    // Delivery goes back to the request queue because it may wait for the accessibility layer,
    // which would stall the main queue.
    deps_.requestQueue->async([self = shared_from_this(), run] { self->deliver(run); });
    return;
  }
  // A response is certain here, since transport errors returned above. 429 gets its own message;
  // any other status, even 200 with an unreadable body, gets the general one.
  const std::uint16_t status = std::get<HttpResponse>(run->sent->value).status;
  const char* message;
  if (status == 429) {
    log.error("selectAndPolish: rate limited (429)");
    message = kSelectPolishRateLimited;
  } else {
    log.error("selectAndPolish: parse failed (status={})", status);
    message = kSelectPolishFailed;
  }
  if (onError) onError(message);
  restoreClipboard();
  finish();
}

// Runs on the request queue. The focus and selection are read afresh, as the user may have moved
// on during the exchange.
void SelectAndPolishService::deliver(const std::shared_ptr<Run>& run) {
  ClipboardPaster& paster = *deps_.paster;
  const PasteTarget now = paster.focusedTarget();
  const SelectionDrift drift =
      selectionDrift(run->target.window, run->place, now.window, readSelectionPlace());
  PasteResult result;
  if (drift == SelectionDrift::none) {
    // The user's clipboard goes back once the target has read the polished text.
    result = paster.paste(*run->polished, now);
  } else {
    // A selection that could not be checked also lands here, so doubt never leads to a paste. No
    // application is about to read the clipboard on this path, so it is restored at once.
    result = paster.leaveOnPrimary(*run->polished, run->target);
    paster.restoreNow();
  }
  deps_.mainQueue->async([self = shared_from_this(), result, drift] {
    const auto& log = Logger::session();
    if (drift != SelectionDrift::none) {
      log.info("selectAndPolish: not pasted into {}: {} while it was polished; {}",
               Public(result.application), Public(reasonOf(drift)),
               Public(result.leftOn ? "the polished text is on the primary selection"
                                    : "the polished text could not be left anywhere"));
    } else if (result.pasted()) {
      log.info("selectAndPolish: done");
    } else {
      log.error("selectAndPolish: the polished text was not pasted into {}",
                Public(result.application));
    }
    // A successful paste still counts as trouble when the user's clipboard could not be kept.
    const bool trouble =
        drift != SelectionDrift::none || !result.pasted() || result.clipboardNotKept;
    if (trouble && self->onPasteTrouble) self->onPasteTrouble(result, drift);
    self->finish();
  });
}

// Turns the layer's callback into a blocking read with a time limit, so it must not be called on
// the thread that delivers the answer. Without a layer, or after the limit, it returns a default
// place.
SelectionPlace SelectAndPolishService::readSelectionPlace() {
  if (!deps_.accessibility) return {};
  // Shared with the callback, so an answer arriving after the timeout still has a live promise to
  // set and is simply not read.
  auto answer = std::make_shared<std::promise<SelectionPlace>>();
  std::future<SelectionPlace> place = answer->get_future();
  deps_.accessibility->readSelectionPlace(
      [answer](SelectionPlace found) { answer->set_value(std::move(found)); });
  if (place.wait_for(kSelectionCheckPatience) != std::future_status::ready) {
    Logger::session().info(
        "selectAndPolish: the selection was not read within {} s",
        std::chrono::duration_cast<std::chrono::seconds>(kSelectionCheckPatience).count());
    return {};
  }
  try {
    return place.get();
  } catch (const std::future_error&) {
    return {};  // the layer dropped the read unanswered
  }
}

// Queued rather than run in place, as it is called from main queue steps. Callers queue it before
// finish, so it is posted ahead of anything a later run queues.
void SelectAndPolishService::restoreClipboard() {
  deps_.requestQueue->async([paster = deps_.paster] { paster->restoreNow(); });
}

// Called on the main queue only; from here run accepts the next request.
void SelectAndPolishService::finish() { isRunning_ = false; }

}  // namespace vqapp
