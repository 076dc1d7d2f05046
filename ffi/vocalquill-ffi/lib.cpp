/*
 * Implements the plain C++ core of the interface: a dictation session whose methods all run
 * through one lock wrapper, and free functions that build provider requests, read their answers,
 * and handle settings and dictionaries. A session is assembled by wrapping the shell's callback
 * objects in adapters; after that, a call is checked for re-entry, takes the lock, is checked for
 * poisoning and is then forwarded to the inner session. The free functions share a process-wide
 * list of recent API keys. Session creation, the request builders and the key check add to it, and
 * the answer parser masks those keys in its log line.
 */
#include "ffi/vocalquill-ffi/lib.hpp"

#include <fmt/format.h>

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "backends/llm-common/llm.hpp"
#include "core/config/config.hpp"
#include "core/config/version.hpp"
#include "core/shared-types/core_log.hpp"
#include "core/vocalquill-dict/dict.hpp"
#include "core/vocalquill-session/redact.hpp"
#include "ffi/vocalquill-ffi/adapters.hpp"

namespace vq::ffi {

namespace {

const std::string kPoisonedPanic = std::string(kPoisonedPanicPrefix) + ": PoisonError { .. }";

constexpr const char* kReentryPanic =
    "FfiSession called from inside one of its own callbacks on the same thread: the session is "
    "busy with the call that made the callback";

// The keys requests were built with. parse_polish_response reads the answer to such a request
// without being given its key, and a provider's error message may quote the key it was sent; its
// log line masks each of these, as the session's notice masks the session's own key.
class RequestKeys {
 public:
  // Moves the key to the front, so the list holds no duplicates and runs from the most to the
  // least recently used. With 64 keys held, a new one makes 65 and the last entry is dropped; a
  // key already held is erased and reinserted, so nothing is dropped. An empty key is skipped.
  void remember(const std::string& key) {
    if (key.empty()) return;
    std::lock_guard lock(mutex_);
    std::erase(keys_, key);
    keys_.insert(keys_.begin(), key);
    if (keys_.size() > kKept) keys_.pop_back();
  }
  std::string for_display(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return session::error_for_display(text, keys_);
  }

 private:
  // A key matters from the request built with it until its answer is read, seconds later. Keys
  // change rarely (one per provider, replaced now and then, a key check per candidate typed), so
  // a run never gives this many distinct keys within one exchange; the oldest goes first. The
  // masking stops at the shown length, so more keys cost little.
  static constexpr std::size_t kKept = 64;
  // Mutable because for_display is const and still has to lock while it reads the list.
  mutable std::mutex mutex_;
  std::vector<std::string> keys_;
};

// Never destroyed: exports may run on threads that outlive static destruction.
RequestKeys& request_keys() {
  // Initialisation of a function-local static is thread-safe, so threads that race on the first
  // call get the same object.
  static auto* keys = new RequestKeys;
  return *keys;
}

session::Session make_session(std::shared_ptr<FfiSttCallback> stt,
                              std::shared_ptr<FfiTextInjectorCallback> injector,
                              std::shared_ptr<FfiLlmTransport> transport,
                              std::shared_ptr<FfiUiCallback> ui, std::optional<std::string> api_key,
                              bool polish_enabled, std::vector<std::string> custom_terms,
                              std::string provider, std::string model) {
  // Logged while the arguments are still whole, since they are moved away below. For the key, only
  // its presence is written.
  log_line(fmt::format(
      "[FfiSession] Creating session, api_key={}, polish={}, terms={}, provider={}, model={}",
      api_key ? "Some(<redacted>)" : "None", polish_enabled, custom_terms.size(), provider, model));
  // Must come before the move into the settings: a moved-from optional still counts as set, but
  // its string no longer reliably holds the key.
  if (api_key) request_keys().remember(*api_key);
  return session::Session(
      session::SessionCallbacks{std::make_shared<SttAdapter>(std::move(stt)),
                                std::make_shared<InjectorAdapter>(std::move(injector)),
                                std::make_shared<TransportAdapter>(std::move(transport)),
                                std::make_shared<UiAdapter>(std::move(ui))},
      session::SessionSettings{std::move(api_key), polish_enabled, std::move(custom_terms),
                               std::move(provider), std::move(model)});
}

}  // namespace

FfiSession::FfiSession(std::shared_ptr<FfiSttCallback> stt,
                       std::shared_ptr<FfiTextInjectorCallback> injector,
                       std::shared_ptr<FfiLlmTransport> transport,
                       std::shared_ptr<FfiUiCallback> ui, std::optional<std::string> api_key,
                       bool polish_enabled, std::vector<std::string> custom_terms,
                       std::string provider, std::string model)
    : session_(make_session(std::move(stt), std::move(injector), std::move(transport),
                            std::move(ui), std::move(api_key), polish_enabled,
                            std::move(custom_terms), std::move(provider), std::move(model))) {}

// Runs `body` as one exclusive call on the session. The steps are ordered: re-entry check, lock,
// poison check, owner mark, body. The plain auto return type lets the same wrapper serve void
// bodies and bodies with a value, and the value is built before the lock is released.
template <class F>
auto FfiSession::locked(F&& body) {
  // A std::mutex locked twice on one thread is undefined; a callback that calls back into its
  // session is a caller bug that must fail loudly.
  if (owner_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
    // A thread stores only its own id, so a match proves that this thread is already inside;
    // another thread's id or the empty id falls through to the lock. Thrown ahead of the try
    // block, this exception does not poison by itself, but it does if the callback lets it travel
    // out through the outer call's body.
    throw std::runtime_error(kReentryPanic);
  }
  std::unique_lock lock(mutex_);
  // Checked under the lock, so a caller that was waiting while another call failed sees the flag
  // too.
  if (poisoned_) throw std::runtime_error(kPoisonedPanic);
  owner_.store(std::this_thread::get_id(), std::memory_order_release);
  // Declared after the lock and therefore destroyed before it: the id is cleared while the mutex
  // is still held. In the opposite order this thread could wipe the id just stored by the next
  // holder, whose re-entry check would then miss.
  struct ClearOwner {
    std::atomic<std::thread::id>& owner;
    ~ClearOwner() { owner.store(std::thread::id{}, std::memory_order_release); }
  } clear_owner{owner_};
  try {
    return body();
  } catch (...) {
    // The lock is still held here, so the flag is set before a waiting thread can enter. Nothing
    // resets it.
    poisoned_ = true;
    throw;
  }
}

void FfiSession::cancel_session() {
  locked([&] { session_.cancel_session(); });
}

void FfiSession::deliver_polish_result(SegmentHandle handle,
                                       const std::optional<std::string>& polished) {
  locked([&] { session_.deliver_polish_result(handle, polished); });
}

void FfiSession::on_partial_transcript(std::string_view partial) {
  locked([&] { session_.on_partial_transcript(partial); });
}

void FfiSession::on_segment_transcript(const std::string& text) {
  locked([&] { session_.on_segment_transcript(text); });
}

void FfiSession::on_trigger_event(TriggerEvent event) {
  locked([&] { session_.on_trigger_event(event); });
}

// Gives the caller a copy taken under the lock; the session may have moved on by the time it is
// looked at.
SessionState FfiSession::state() {
  return locked([&] { return session_.state(); });
}

std::vector<PendingPolish> FfiSession::take_pending_polishes() {
  return locked([&] { return session_.take_pending_polishes(); });
}

HttpRequest build_polish_request(const std::string& raw_text, const std::string& api_key,
                                 const std::vector<std::string>& custom_terms,
                                 const std::string& provider, const std::string& model) {
  // Done before the request exists, so the key is on the list before an answer to that request can
  // be parsed.
  request_keys().remember(api_key);
  return llm::build_polish_request(
      llm::from_str(provider),
      llm::PolishArgs{
          .raw_text = raw_text, .custom_terms = custom_terms, .model = model, .api_key = api_key});
}

HttpRequest build_select_polish_request(const std::string& raw_text,
                                        const std::string& instructions, const std::string& api_key,
                                        const std::vector<std::string>& custom_terms,
                                        const std::string& provider, const std::string& model) {
  request_keys().remember(api_key);
  return llm::build_select_polish_request(llm::from_str(provider),
                                          llm::SelectPolishArgs{.raw_text = raw_text,
                                                                .instructions = instructions,
                                                                .custom_terms = custom_terms,
                                                                .model = model,
                                                                .api_key = api_key});
}

std::string get_default_config() {
  auto doc = config::save_to_string(config::Config{});
  return doc ? std::move(doc).value() : std::string();
}

std::string get_version() { return config::version(); }

// A failed load and a dictionary without terms look the same to the caller.
std::vector<std::string> load_dictionary_terms(const std::string& dict_path) {
  auto terms = dict::load_dictionary(dict_path);
  return terms ? std::move(terms).value() : std::vector<std::string>{};
}

std::optional<std::string> parse_polish_response(const HttpResponse& response,
                                                 const std::string& provider) {
  auto parsed = llm::parse_polish_response(llm::from_str(provider), response);
  if (!parsed) {
    log_line(fmt::format("[FFI] parse_polish_response error: {}",
                         request_keys().for_display(parsed.error().to_string())));
    return std::nullopt;
  }
  return std::move(parsed).value();
}

Result<FfiScanResult, FfiScanError> scan_markdown_folder(const std::string& folder_path,
                                                         const std::string& output_path) {
  auto scanned = dict::scan_folder(folder_path, output_path);
  if (!scanned) return Err{FfiScanError{FfiScanError::ScanFailed{std::move(scanned).error()}}};
  // Held in a named local so that the path can be moved out while the counts are copied.
  dict::ScanResult r = std::move(scanned).value();
  return FfiScanResult{r.file_count, r.term_count, std::move(r.dict_path)};
}

// An exception leaving a noexcept function would terminate the process, so one thrown while
// loading counts as an invalid document.
bool validate_config(std::string_view json) noexcept {
  try {
    return config::load_from_str(json).ok();
  } catch (...) {
    return false;
  }
}

bool verify_api_key(const std::string& api_key, std::shared_ptr<FfiLlmTransport> transport,
                    const std::string& provider, const std::string& model) {
  // Owned here, so the shell's object is released when this call ends, on every path.
  const std::shared_ptr<FfiLlmTransport> held = std::move(transport);
  // Without a transport nothing can be asked, so the answer is false and the key is not
  // remembered.
  if (!held) return false;
  request_keys().remember(api_key);
  const HttpRequest request = llm::build_verify_request(
      llm::from_str(provider), llm::VerifyArgs{.api_key = api_key, .model = model});
  const auto answer = held->send(request);
  // The status is read only when the send succeeded. A 204 or a 401 gives false just as a failed
  // send does.
  return answer.ok() && answer->status == 200;
}

}  // namespace vq::ffi
