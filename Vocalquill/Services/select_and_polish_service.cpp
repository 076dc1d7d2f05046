#include "Vocalquill/Services/select_and_polish_service.hpp"

#include <array>

#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Services/settings_keys.hpp"
#include "Vocalquill/Services/text_metrics.hpp"

namespace vqapp {

std::optional<std::string> plainTextOf(const std::vector<PasteboardItem>& items) {
  if (items.empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 3> kTypes = {"text/plain;charset=utf-8",
                                                             "text/plain", "UTF8_STRING"};
  for (auto wanted : kTypes) {
    for (const auto& [type, data] : items.front().dataByType) {
      if (type == wanted) return data;
    }
  }
  return std::nullopt;
}

// What one run carries from step to step.
struct SelectAndPolishService::Run {
  std::vector<PasteboardItem> snapshot;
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
  run->snapshot = deps_.pasteboard->items();
  // The clipboard is emptied before the copy: a copy that changes nothing (no selection, an
  // application that ignores the keystroke) must not send whatever the clipboard held, which
  // may be a password. The snapshot goes back on every path.
  deps_.pasteboard->clear();
  deps_.keySynth->post(Keystroke{kKeyCodeC, kCommandFlag});
  deps_.mainQueue->asyncAfter(kKeystrokeWait,
                              [self = shared_from_this(), run] { self->afterCopy(run); });
}

void SelectAndPolishService::afterCopy(const std::shared_ptr<Run>& run) {
  const auto& log = Logger::session();
  const auto text = plainTextOf(deps_.pasteboard->items());
  if (!text || graphemeCount(*text) <= 1) {
    log.debug("selectAndPolish: clipboard empty after ⌘C, aborting");
    restoreClipboard(*run);
    return finish();
  }
  log.info("selectAndPolish: polishing {} chars", graphemeCount(*text));

  const auto& defaults = *deps_.defaults;
  run->provider = settings::read(defaults, settings::provider);
  const std::string model = settings::read(defaults, settings::model);
  auto apiKey = deps_.loadApiKey ? deps_.loadApiKey(run->provider) : std::nullopt;
  if (!apiKey) {
    log.error("selectAndPolish: no API key for provider {}", Public(run->provider));
    restoreClipboard(*run);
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
    restoreClipboard(*run);
    if (onError) onError(kSelectPolishNetworkError);
    return finish();
  }
  if (run->polished) {
    deps_.pasteboard->clear();
    deps_.pasteboard->writeString(*run->polished);
    deps_.keySynth->post(Keystroke{kKeyCodeV, kCommandFlag});
    deps_.mainQueue->asyncAfter(kKeystrokeWait, [self = shared_from_this(), run] {
      self->restoreClipboard(*run);
      Logger::session().info("selectAndPolish: done");
      self->finish();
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
  restoreClipboard(*run);
  finish();
}

void SelectAndPolishService::restoreClipboard(const Run& run) {
  deps_.pasteboard->clear();
  if (!run.snapshot.empty()) deps_.pasteboard->writeItems(run.snapshot);
}

void SelectAndPolishService::finish() { isRunning_ = false; }

}  // namespace vqapp
