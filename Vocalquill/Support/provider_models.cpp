/*
 * Asks a provider for its models and returns their ids in sorted order. listProviderModels finds
 * the provider's origin, adds the path and passes the URL to one of three request functions, which
 * differ in how the key travels: in the query for Gemini, in x-api-key for Claude, as a Bearer
 * token for the rest. A caller cannot tell a failure from a provider without models, since both
 * give an empty list. Error texts and bodies may repeat the key, so they pass through scrubSecret
 * or bodyExcerpt before they are logged.
 */
#include "Vocalquill/Support/provider_models.hpp"

#include <algorithm>

#include "Vocalquill/Platform/Common/url_text.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Support/provider_exchange.hpp"

namespace vqapp {
namespace {

bool hasPrefix(std::string_view id, std::string_view prefix) {
  // substr stops at the end of a short id, so "gp" against "gpt-" is simply unequal and nothing
  // throws.
  return id.substr(0, prefix.size()) == prefix;
}

bool isOpenAIChatModel(std::string_view id) {
  return hasPrefix(id, "gpt-") || hasPrefix(id, "o1-") || hasPrefix(id, "o3-");
}

std::vector<std::string> sorted(std::vector<std::string> ids) {
  // Byte order of UTF-8 is code-point order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string_view openAICompatiblePath(std::string_view provider) {
  if (provider == "openai") return "/v1/models";
  if (provider == "zhipu") return "/api/paas/v4/models";
  if (provider == "qwen") return "/compatible-mode/v1/models";
  if (provider == "minimax") return "/v1/openai/models";
  // An unknown name adds no path, which leaves the URL at the bare origin.
  return {};
}

std::vector<std::string> listGeminiModels(Http& http, const std::string& url) {
  // The URL already carries the key, so no header is set and the header check is not needed.
  HttpOutcome outcome = http.perform(providerExchange(url));
  if (outcome.error) return {};
  return readGeminiModelNames(outcome.body);
}

std::vector<std::string> listClaudeModels(Http& http, const std::string& url,
                                          std::string_view key) {
  if (!isSendableHeaderValue(key)) {
    Logger::ui().error("fetchModels: claude: key not sent, it holds a control character");
    return {};
  }
  HttpExchange request = providerExchange(url);
  request.headers = {{"x-api-key", std::string(key)}, {"anthropic-version", "2023-06-01"}};
  HttpOutcome outcome = http.perform(request);
  if (outcome.error) {
    Logger::ui().error("fetchModels: claude: {}", Private(scrubSecret(*outcome.error, key)));
    return {};
  }
  Logger::ui().info("fetchModels: claude → {}, {} bytes", outcome.status, outcome.body.size());
  if (outcome.status != 200) {
    Logger::ui().info("fetchModels: claude body: {}", Private(bodyExcerpt(outcome.body, key)));
    return {};
  }
  // An unset result means the body could not be read; a readable list without entries is a set,
  // empty vector and goes on.
  auto ids = readModelIds(outcome.body);
  if (!ids) {
    Logger::ui().error("fetchModels: claude: failed to parse JSON");
    return {};
  }
  std::erase_if(*ids, [](const std::string& id) { return !hasPrefix(id, "claude-"); });
  Logger::ui().info("fetchModels: claude: {} models", ids->size());
  // The vector sits inside the optional, so without the move it would be copied.
  return std::move(*ids);
}

}  // namespace

std::vector<std::string> listOpenAICompatibleModels(Http& http, const std::string& url,
                                                    std::string_view key,
                                                    const ModelFilter& filter) {
  std::string host = urlHost(url);
  if (!isSendableHeaderValue(key)) {
    Logger::ui().error("fetchModels: {}: key not sent, it holds a control character",
                       Private(host));
    return {};
  }
  HttpExchange request = providerExchange(url);
  request.headers = {{"Authorization", "Bearer " + std::string(key)}};
  HttpOutcome outcome = http.perform(request);
  if (outcome.error) {
    Logger::ui().error("fetchModels: {}: {}", Private(host),
                       Private(scrubSecret(*outcome.error, key)));
    return {};
  }
  Logger::ui().info("fetchModels: {} → {}, {} bytes", Private(host), outcome.status,
                    outcome.body.size());
  if (outcome.status != 200) {
    Logger::ui().info("fetchModels: body: {}", Private(bodyExcerpt(outcome.body, key)));
    return {};
  }
  auto ids = readModelIds(outcome.body);
  if (!ids) return {};
  // An empty ModelFilter keeps every id; calling it would throw std::bad_function_call, hence the
  // test first.
  if (filter) std::erase_if(*ids, [&](const std::string& id) { return !filter(id); });
  Logger::ui().info("fetchModels: {}: {} models", Private(host), ids->size());
  return std::move(*ids);
}

std::vector<std::string> listProviderModels(Http& http, const ProviderOrigins& origins,
                                            std::string_view provider, std::string_view key) {
  const std::string* origin = origins.forProvider(provider);
  if (origin == nullptr) return {};
  std::string url = *origin;
  if (provider == "gemini") {
    // Encoding keeps a character such as & or # in the key from ending the query value early.
    url += "/v1beta/models?key=" + percentEncode(key);
  } else if (provider == "claude") {
    url += "/v1/models";
  } else {
    url += openAICompatiblePath(provider);
  }
  if (!isParsableUrl(url)) return {};

  if (provider == "gemini") return sorted(listGeminiModels(http, url));
  if (provider == "claude") return sorted(listClaudeModels(http, url, key));
  // Left empty for zhipu, qwen and minimax, whose lists come back unfiltered.
  ModelFilter filter;
  if (provider == "openai") filter = isOpenAIChatModel;
  return sorted(listOpenAICompatibleModels(http, url, key, filter));
}

}  // namespace vqapp
