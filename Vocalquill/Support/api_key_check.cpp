/*
 * Turns a provider id, a model and a key into one HTTP request, and the provider's answer into a
 * verdict on the key. checkAPIKey first has buildCheckRequest make the request or a refusal; a
 * refusal ends the check before anything is sent. Otherwise sendCheckRequest performs the request,
 * logs the outcome and tells whether the status was a success. Nothing is kept between calls: the
 * HTTP client and the origins come in as arguments.
 */
#include "Vocalquill/Support/api_key_check.hpp"

#include "Vocalquill/Platform/Common/url_text.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Support/provider_exchange.hpp"

namespace vqapp {
namespace {

constexpr std::string_view kGeminiCheckBody = R"({"contents":[{"parts":[{"text":"test"}]}]})";

// The model-list path of the providers whose check lists models.
std::string_view listPath(std::string_view provider) {
  if (provider == "claude" || provider == "openai") return "/v1/models";
  if (provider == "zhipu") return "/api/paas/v4/models";
  if (provider == "qwen") return "/compatible-mode/v1/models";
  if (provider == "minimax") return "/v1/openai/models";
  // An empty path leaves the URL at the bare origin, so a provider added to the origins needs its
  // path here too, unless it builds its own URL as Gemini does.
  return {};
}

}  // namespace

std::variant<HttpExchange, CheckRefusal> buildCheckRequest(const ProviderOrigins& origins,
                                                           std::string_view apiKey,
                                                           std::string_view provider,
                                                           std::string_view model) {
  const std::string* origin = origins.forProvider(provider);
  if (origin == nullptr) return CheckRefusal::unknownProvider;
  std::string url = *origin;
  if (provider == "gemini") {
    url +=
        "/v1beta/models/" + percentEncode(model) + ":generateContent?key=" + percentEncode(apiKey);
  } else {
    url += listPath(provider);
  }
  // Tested before the key is looked at, so a bad origin gives invalidUrl even when the key could
  // not go into a header either.
  if (!isParsableUrl(url)) return CheckRefusal::invalidUrl;

  if (provider == "gemini") {
    HttpExchange exchange = providerExchange(std::move(url), "POST");
    exchange.headers = {{"Content-Type", "application/json"}};
    exchange.body = std::string(kGeminiCheckBody);
    return exchange;
  }
  // Gemini has returned by now, its key being percent-encoded in the URL; from here on the key
  // goes into a header unchanged.
  if (!isSendableHeaderValue(apiKey)) return CheckRefusal::keyNotSendable;
  HttpExchange exchange = providerExchange(std::move(url));
  if (provider == "claude") {
    exchange.headers = {{"x-api-key", std::string(apiKey)}, {"anthropic-version", "2023-06-01"}};
  } else {
    exchange.headers = {{"Authorization", "Bearer " + std::string(apiKey)}};
  }
  return exchange;
}

bool sendCheckRequest(Http& http, const HttpExchange& request, std::string_view secret) {
  HttpOutcome outcome = http.perform(request);
  std::string host = urlHost(request.url);
  // Without an answer there is no status to judge. An error text could quote the URL, which for
  // Gemini holds the key, hence the scrubbing.
  if (outcome.error) {
    Logger::ui().error("verify: {} → {}", Private(host),
                       Private(scrubSecret(*outcome.error, secret)));
    return false;
  }
  if (outcome.status >= 200 && outcome.status <= 299) {
    Logger::ui().info("verify: {} → {} OK", Private(host), outcome.status);
    return true;
  }
  Logger::ui().error("verify: {} → {}: {}", Private(host), outcome.status,
                     Private(bodyExcerpt(outcome.body, secret)));
  return false;
}

KeyCheckResult checkAPIKey(Http& http, const ProviderOrigins& origins, std::string_view apiKey,
                           std::string_view provider, std::string_view model) {
  auto request = buildCheckRequest(origins, apiKey, provider, model);
  if (auto* refusal = std::get_if<CheckRefusal>(&request)) {
    // Only this refusal has a result of its own; unknownProvider and invalidUrl both become
    // invalid, with no log line.
    if (*refusal == CheckRefusal::keyNotSendable) {
      Logger::ui().error("verify: {}: key not sent, it holds a control character",
                         Public(provider));
      return KeyCheckResult::keyNotSendable;
    }
    return KeyCheckResult::invalid;
  }
  return sendCheckRequest(http, std::get<HttpExchange>(request), apiKey) ? KeyCheckResult::valid
                                                                         : KeyCheckResult::invalid;
}

bool verifyAPIKey(Http& http, const ProviderOrigins& origins, std::string_view apiKey,
                  std::string_view provider, std::string_view model) {
  return checkAPIKey(http, origins, apiKey, provider, model) == KeyCheckResult::valid;
}

}  // namespace vqapp
