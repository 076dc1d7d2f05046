#pragma once

// The AI provider tab's model lists: one request of the tab's own per provider, read into the
// sorted list of model ids. Blocking: run it off the main thread. Every failure answers the
// empty list; the reasons go to the "ui" log, never with the key.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Vocalquill/Platform/http.hpp"
#include "Vocalquill/Services/listing_readers.hpp"
#include "Vocalquill/Settings/provider_origins.hpp"

namespace vqapp {

using ModelFilter = std::function<bool(std::string_view id)>;

std::vector<std::string> listProviderModels(Http& http, const ProviderOrigins& origins,
                                            std::string_view provider, std::string_view key);

// The shared request and reading of the providers with a Bearer token and an OpenAI-style list.
std::vector<std::string> listOpenAICompatibleModels(Http& http, const std::string& url,
                                                    std::string_view key,
                                                    const ModelFilter& filter);

}  // namespace vqapp
