/*
 * Holds the process's one set of origins and finds an origin by provider id; the setter overwrites
 * the set in place, so references handed out earlier show the new values.
 */
#include "Vocalquill/Settings/provider_origins.hpp"

namespace vqapp {
namespace {

ProviderOrigins& processOrigins() {
  static ProviderOrigins origins;
  return origins;
}

}  // namespace

const std::string* ProviderOrigins::forProvider(std::string_view id) const {
  if (id == "gemini") return &gemini;
  if (id == "claude") return &claude;
  if (id == "openai") return &openai;
  if (id == "zhipu") return &zhipu;
  if (id == "qwen") return &qwen;
  if (id == "minimax") return &minimax;
  return nullptr;
}

// The values are positional, in the order the fields are declared: a seventh field would keep its
// own default here until another value is added.
ProviderOrigins ProviderOrigins::allAt(const std::string& origin) {
  return {origin, origin, origin, origin, origin, origin};
}

const ProviderOrigins& providerOrigins() { return processOrigins(); }

void setProviderOrigins(ProviderOrigins origins) { processOrigins() = std::move(origins); }

}  // namespace vqapp
