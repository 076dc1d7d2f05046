#pragma once

// Rewrites the user's selection in another application: copies it with the application's copy
// keystroke, has the core build the LLM request, sends it off the main thread, has the core read
// the answer, pastes the polished text over the selection and puts the user's clipboard back on
// every path (through ClipboardPaster). The paste goes only over the selection that was copied:
// where the user has meanwhile cleared or changed it, or gone to another window (or that cannot be
// told), the paste key would put the text wherever the caret is now, so the text is left on the
// primary selection for a middle click instead. Never in a terminal, where the copy keystroke
// would interrupt the program running there. One run at a time; the clipboard work, the selection
// reads and the exchange run on the request queue, everything else on the main queue. Must be
// owned by a shared_ptr (a run holds the service until it ends).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vocalquill/Binding/Types.hpp"
#include "Vocalquill/Platform/accessibility.hpp"
#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Services/clipboard_paster.hpp"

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

// Whether the selection a run copied is still where the polished text would be pasted.
enum class SelectionDrift {
  none,         // the same text is selected at the same place of the same field
  otherWindow,  // the keyboard focus is in another window
  changed,      // the selection was cleared, moved or made anew, or another field has the focus
  unknown,      // it cannot be told: the desktop did not say where the selection is
};

// Compares the read made before the copy (with the focused window then) with the read made before
// the paste.
SelectionDrift selectionDrift(std::uint64_t copiedWindow, const SelectionPlace& copied,
                              std::uint64_t nowWindow, const SelectionPlace& now);

class SelectAndPolishService : public std::enable_shared_from_this<SelectAndPolishService> {
 public:
  using ApiKeyLoader = std::function<std::optional<std::string>(const std::string& provider)>;

  struct Dependencies {
    std::shared_ptr<FfiLlmTransport> transportService;
    std::shared_ptr<SelectPolishCore> core;
    std::shared_ptr<ClipboardPaster> paster;
    std::shared_ptr<Defaults> defaults;
    ApiKeyLoader loadApiKey;  // the key stored for a provider id
    std::shared_ptr<Queue> mainQueue;
    // Runs the clipboard work and the exchange, never the main queue.
    std::shared_ptr<Queue> requestQueue;
    // Where the selection is; without it nothing is ever pasted (nothing can be checked).
    std::shared_ptr<Accessibility> accessibility;
  };

  // How long a read of where the selection is may take before it counts as telling nothing.
  static constexpr Duration kSelectionCheckPatience = std::chrono::seconds(5);

  explicit SelectAndPolishService(Dependencies deps);

  // Starts a run unless one is in progress. Main queue.
  void run();
  bool isRunning() const { return isRunning_; }

  // Set by the coordinator; shows the text on the badge. Main queue.
  std::function<void(const std::string&)> onError;
  // Set by the coordinator; tells the user that the polished text did not reach the focused
  // application, or was not pasted because the selection is no longer where it was (`drift`),
  // and how to paste it by hand; or that the paste could not keep the user's clipboard whole.
  // Main queue.
  std::function<void(const PasteResult&, SelectionDrift drift)> onPasteTrouble;

 private:
  struct Run;
  void afterCopy(const std::shared_ptr<Run>& run);
  void afterExchange(const std::shared_ptr<Run>& run);
  // Pastes the polished text over the copied selection, or leaves it for a paste by hand.
  // Request queue.
  void deliver(const std::shared_ptr<Run>& run);
  // Where the selection is now, as the accessibility layer reads it on its own thread; this
  // (request queue) thread waits for it, no longer than kSelectionCheckPatience.
  SelectionPlace readSelectionPlace();
  void restoreClipboard();
  void finish();

  Dependencies deps_;
  bool isRunning_ = false;
};

}  // namespace vqapp
