#include "Vocalquill/Services/select_and_polish_service.hpp"

#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Settings/settings_keys.hpp"
#include "Vocalquill/Text/text_metrics.hpp"

namespace vqapp {

// What one run carries from step to step.
struct SelectAndPolishService::Run {
  std::optional<std::string> copied;
  std::string provider;
  std::optional<SendResult> sent;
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
      self->deps_.mainQueue->async([self] { self->finish(); });
      return;
    }
    run->copied = self->deps_.paster->copy(target);
    self->deps_.mainQueue->async([self, run] { self->afterCopy(run); });
  });
}

void SelectAndPolishService::afterCopy(const std::shared_ptr<Run>& run) {
  const auto& log = Logger::session();
  const auto& text = run->copied;
  if (!text || graphemeCount(*text) <= 1) {
    log.debug("selectAndPolish: clipboard empty after ⌘C, aborting");
    restoreClipboard();
    return finish();
  }
  log.info("selectAndPolish: polishing {} chars", graphemeCount(*text));

  const auto& defaults = *deps_.defaults;
  run->provider = settings::read(defaults, settings::provider);
  const std::string model = settings::read(defaults, settings::model);
  auto apiKey = deps_.loadApiKey ? deps_.loadApiKey(run->provider) : std::nullopt;
  if (!apiKey) {
    log.error("selectAndPolish: no API key for provider {}", Public(run->provider));
    restoreClipboard();
    return finish();
  }
  const std::vector<std::string> terms = settings::read(defaults, settings::customTerms);
  const std::string instructions = settings::read(defaults, settings::selectPolishPrompt);

  // Building, sending and reading run off the main queue; the main queue goes on serving the
  // hotkey and the badge meanwhile.
  deps_.requestQueue->async([self = shared_from_this(), run, text = *text, instructions,
                             key = std::move(*apiKey), terms, model] {
    const HttpRequest request = self->deps_.core->build_select_polish_request(
        text, instructions, key, terms, run->provider, model);
    run->sent = self->deps_.transportService->send(request);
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
    if (onError) onError(kSelectPolishNetworkError);
    return finish();
  }
  if (run->polished) {
    // The user's clipboard goes back once the target has read the polished text.
    deps_.requestQueue->async([self = shared_from_this(), run] {
      const PasteResult result =
          self->deps_.paster->paste(*run->polished, self->deps_.paster->focusedTarget());
      self->deps_.mainQueue->async([self, result] {
        if (result.pasted()) {
          Logger::session().info("selectAndPolish: done");
        } else {
          Logger::session().error("selectAndPolish: the polished text was not pasted into {}",
                                  Public(result.application));
        }
        if ((!result.pasted() || result.clipboardNotKept) && self->onPasteTrouble) {
          self->onPasteTrouble(result);
        }
        self->finish();
      });
    });
    return;
  }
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

void SelectAndPolishService::restoreClipboard() {
  deps_.requestQueue->async([paster = deps_.paster] { paster->restoreNow(); });
}

void SelectAndPolishService::finish() { isRunning_ = false; }

}  // namespace vqapp
