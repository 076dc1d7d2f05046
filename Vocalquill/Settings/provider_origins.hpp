#pragma once

// Where each LLM provider's API lives (scheme and host). One value per provider, shared by the
// core's polishing requests and the settings window's key checks and model lists; the defaults
// are the providers' public endpoints. The application may replace them once at start-up,
// before any window or request uses them; tests point them at loopback servers.

#include <string>
#include <string_view>

namespace vqapp {

struct ProviderOrigins {
  std::string gemini = "https://generativelanguage.googleapis.com";
  std::string claude = "https://api.anthropic.com";
  std::string openai = "https://api.openai.com";
  std::string zhipu = "https://open.bigmodel.cn";
  std::string qwen = "https://dashscope.aliyuncs.com";
  std::string minimax = "https://api.minimax.io";

  // The origin of a provider id (exact, case-sensitive match); nothing for any other id.
  const std::string* forProvider(std::string_view id) const;
  // Every provider's origin set to `origin`: one test server answering for all.
  static ProviderOrigins allAt(const std::string& origin);
  bool operator==(const ProviderOrigins&) const = default;
};

// The process's origins; set only during start-up.
const ProviderOrigins& providerOrigins();
void setProviderOrigins(ProviderOrigins origins);

}  // namespace vqapp
