#pragma once

// Rewrites the user's selection in another application: copies it with a synthetic copy, has
// the core build the LLM request, sends it off the main thread, has the core read the answer,
// pastes the polished text over the selection and puts the user's clipboard back on every path.
// One run at a time; everything but the exchange runs on the main queue. Must be owned by a
// shared_ptr (a run holds the service until it ends).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/key_synth.hpp"
#include "Vocalquill/Platform/pasteboard.hpp"

namespace vqapp {

// The two core functions a run calls, as the binding exposes them.
class SelectPolishCore {
 public:
  virtual ~SelectPolishCore() = default;
  virtual HttpRequest build_select_polish_request(const std::string& rawText,
                                                  const std::string& instructions,
                                                  const std::string& apiKey,
                                                  const std::vector<std::string>& customTerms,
                                                  const std::string& provider,
                                                  const std::string& model) = 0;
  // The polished text, or none for any answer without one (every non-200 status included).
  virtual std::optional<std::string> parse_polish_response(const HttpResponse& response,
                                                           const std::string& provider) = 0;
};

// The texts a failed run hands to onError.
inline constexpr const char* kSelectPolishNetworkError = "網路錯誤";
inline constexpr const char* kSelectPolishRateLimited = "超過頻率限制";
inline constexpr const char* kSelectPolishFailed = "潤飾失敗";

class SelectAndPolishService : public std::enable_shared_from_this<SelectAndPolishService> {
 public:
  using ApiKeyLoader = std::function<std::optional<std::string>(const std::string& provider)>;

  struct Dependencies {
    std::shared_ptr<FfiLlmTransport> transportService;
    std::shared_ptr<SelectPolishCore> core;
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<KeySynth> keySynth;
    std::shared_ptr<Defaults> defaults;
    ApiKeyLoader loadApiKey;  // the key stored for a provider id
    std::shared_ptr<Queue> mainQueue;
    std::shared_ptr<Queue> requestQueue;  // runs the exchange, never the main queue
  };

  explicit SelectAndPolishService(Dependencies deps);

  // Starts a run unless one is in progress. Main queue.
  void run();
  bool isRunning() const { return isRunning_; }

  // Set by the coordinator; shows the text on the badge. Main queue.
  std::function<void(const std::string&)> onError;

  static constexpr Duration kKeystrokeWait = std::chrono::milliseconds(150);

 private:
  struct Run;
  void afterCopy(const std::shared_ptr<Run>& run);
  void afterExchange(const std::shared_ptr<Run>& run);
  void restoreClipboard(const Run& run);
  void finish();

  Dependencies deps_;
  bool isRunning_ = false;
};

// The plain text of a clipboard's first item, if it has any.
std::optional<std::string> plainTextOf(const std::vector<PasteboardItem>& items);

}  // namespace vqapp
