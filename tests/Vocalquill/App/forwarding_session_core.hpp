/*
 * Passes each call's arguments on to a wrapped core and returns that core's result as it is, so a
 * derived test core overrides just the calls it wants to change.
 */
#pragma once

// A core that hands every call to another one, for test cores that change one or two of them.

#include <memory>
#include <utility>

#include "Vocalquill/App/session_manager.hpp"

namespace vqapp::testing {

// Calls the wrapped core makes on itself don't come back through this object: a derived override
// affects only calls made through the wrapper.
class ForwardingSessionCore : public SessionCore {
 public:
  // `inner` must not be null, since the methods dereference it unchecked.
  explicit ForwardingSessionCore(std::shared_ptr<SessionCore> inner) : inner_(std::move(inner)) {}

  std::vector<std::string> load_dictionary_terms(const std::string& dictPath) override {
    return inner_->load_dictionary_terms(dictPath);
  }
  std::shared_ptr<FfiSessionProtocol> make_session(SessionArguments arguments) override {
    // Moved on to spare a copy; a derived override that needs the arguments must read them before
    // delegating here.
    return inner_->make_session(std::move(arguments));
  }
  HttpRequest build_polish_request(const std::string& rawText, const std::string& apiKey,
                                   const std::vector<std::string>& customTerms,
                                   const std::string& provider, const std::string& model) override {
    return inner_->build_polish_request(rawText, apiKey, customTerms, provider, model);
  }
  HttpRequest build_select_polish_request(const std::string& rawText,
                                          const std::string& instructions,
                                          const std::string& apiKey,
                                          const std::vector<std::string>& customTerms,
                                          const std::string& provider,
                                          const std::string& model) override {
    return inner_->build_select_polish_request(rawText, instructions, apiKey, customTerms, provider,
                                               model);
  }
  std::optional<std::string> parse_polish_response(const HttpResponse& response,
                                                   const std::string& provider) override {
    return inner_->parse_polish_response(response, provider);
  }

 private:
  // Shared, so the wrapped core lives at least as long as this one. Private, so derived cores
  // reach it through the base methods.
  std::shared_ptr<SessionCore> inner_;
};

}  // namespace vqapp::testing
