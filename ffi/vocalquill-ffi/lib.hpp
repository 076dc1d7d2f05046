#pragma once

// The core's side of the interface as plain C++: the dictation session object and the module
// functions. Panics are std::runtime_error exceptions, caught by the export layer.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/shared-types/result.hpp"
#include "core/shared-types/types.hpp"
#include "core/vocalquill-session/lib.hpp"
#include "ffi/vocalquill-ffi/foreign_callbacks.hpp"

namespace vq::ffi {

// The message of the panic raised by every call on a session whose lock was poisoned.
inline constexpr std::string_view kPoisonedPanicPrefix =
    "called `Result::unwrap()` on an `Err` value";

// One dictation session behind one lock. Every method holds the lock from start to end, through
// every callback the session makes. A panic (exception) inside a method poisons the session:
// every later call fails with a panic. A call made on the thread that is already inside a method
// of the same session (from one of its callbacks) fails with a panic instead of deadlocking.
class FfiSession {
 public:
  FfiSession(std::shared_ptr<FfiSttCallback> stt, std::shared_ptr<FfiTextInjectorCallback> injector,
             std::shared_ptr<FfiLlmTransport> transport, std::shared_ptr<FfiUiCallback> ui,
             std::optional<std::string> api_key, bool polish_enabled,
             std::vector<std::string> custom_terms, std::string provider, std::string model);

  FfiSession(const FfiSession&) = delete;
  FfiSession& operator=(const FfiSession&) = delete;

  void cancel_session();
  void deliver_polish_result(SegmentHandle handle, const std::optional<std::string>& polished);
  void on_partial_transcript(std::string_view partial);
  void on_segment_transcript(const std::string& text);
  void on_trigger_event(TriggerEvent event);
  SessionState state();
  std::vector<PendingPolish> take_pending_polishes();

 private:
  template <class F>
  auto locked(F&& body);

  std::mutex mutex_;
  bool poisoned_ = false;                 // guarded by mutex_
  std::atomic<std::thread::id> owner_{};  // the thread inside a method, if any
  session::Session session_;              // guarded by mutex_
};

// Module functions. A provider id selects its provider by exact match; any other id means Gemini.

HttpRequest build_polish_request(const std::string& raw_text, const std::string& api_key,
                                 const std::vector<std::string>& custom_terms,
                                 const std::string& provider, const std::string& model);

HttpRequest build_select_polish_request(const std::string& raw_text,
                                        const std::string& instructions, const std::string& api_key,
                                        const std::vector<std::string>& custom_terms,
                                        const std::string& provider, const std::string& model);

// The default settings document; empty if it cannot be written.
std::string get_default_config();

std::string get_version();

// The dictionary file's most frequent terms; empty on any error.
std::vector<std::string> load_dictionary_terms(const std::string& dict_path);

// The polished text, or nothing (the reason is logged).
std::optional<std::string> parse_polish_response(const HttpResponse& response,
                                                 const std::string& provider);

Result<FfiScanResult, FfiScanError> scan_markdown_folder(const std::string& folder_path,
                                                         const std::string& output_path);

// Whether `json` is a valid settings document. Takes any text; never throws.
bool validate_config(std::string_view json) noexcept;

// Sends the provider's key-check request on `transport` and blocks until it ends: true only for
// status 200. The transport is released before the function returns, whatever happens.
bool verify_api_key(const std::string& api_key, std::shared_ptr<FfiLlmTransport> transport,
                    const std::string& provider, const std::string& model);

}  // namespace vq::ffi
