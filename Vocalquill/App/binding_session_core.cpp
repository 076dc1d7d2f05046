// The coordinator's core functions through the binding, the only road from the shell to the
// core.

#include "Vocalquill/App/session_manager.hpp"
#include "Vocalquill/Binding/vocalquill_ffi.hpp"

namespace vqapp {
namespace {

// Adapts the binding's free functions and FfiSession to the SessionCore interface. It keeps no
// state and changes no argument or result, so whatever the binding returns or throws reaches the
// caller as it is.
class BindingSessionCore final : public SessionCore {
 public:
  std::vector<std::string> load_dictionary_terms(const std::string& dictPath) override {
    return loadDictionaryTerms(dictPath);
  }

  // The struct's members are spread over the constructor by position, so a reordering there must
  // be matched here.
  std::shared_ptr<FfiSessionProtocol> make_session(SessionArguments a) override {
    return std::make_shared<FfiSession>(a.stt, a.injector, a.transport, a.ui, a.apiKey,
                                        a.polishEnabled, a.customTerms, a.provider, a.model);
  }

  // The neighbouring arguments are strings, so the compiler would not notice two of them swapped;
  // the order has to be kept by hand.
  HttpRequest build_polish_request(const std::string& rawText, const std::string& apiKey,
                                   const std::vector<std::string>& customTerms,
                                   const std::string& provider, const std::string& model) override {
    return buildPolishRequest(rawText, apiKey, customTerms, provider, model);
  }

  // Unlike the request above, this one carries the instructions, placed between the text and the
  // key.
  HttpRequest build_select_polish_request(const std::string& rawText,
                                          const std::string& instructions,
                                          const std::string& apiKey,
                                          const std::vector<std::string>& customTerms,
                                          const std::string& provider,
                                          const std::string& model) override {
    return buildSelectPolishRequest(rawText, instructions, apiKey, customTerms, provider, model);
  }

  std::optional<std::string> parse_polish_response(const HttpResponse& response,
                                                   const std::string& provider) override {
    return parsePolishResponse(response, provider);
  }
};

}  // namespace

// The class is local to this source file, so callers get an instance here and know it only as a
// SessionCore.
std::shared_ptr<SessionCore> makeBindingSessionCore() {
  return std::make_shared<BindingSessionCore>();
}

}  // namespace vqapp
