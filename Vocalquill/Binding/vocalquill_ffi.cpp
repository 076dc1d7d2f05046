/*
 * Carries calls from the application into the core: arguments become CoreBuffers, the core
 * function runs inside coreCall with a status pointer as its last argument, and the returned value
 * is lifted into a C++ type. Functions wrapped in mustSucceed keep lowering, call and lifting
 * inside one lambda, so a failure in any of these steps is handled the same way. No state is kept
 * between calls.
 */
#include "Vocalquill/Binding/vocalquill_ffi.hpp"

#include "Vocalquill/Binding/CallbackTables.hpp"
#include "Vocalquill/Binding/CoreCall.hpp"

namespace vqapp {

HttpRequest buildPolishRequest(const std::string& rawText, const std::string& apiKey,
                               const std::vector<std::string>& customTerms,
                               const std::string& provider, const std::string& model) {
  return mustSucceed([&] {
    // Declarators in one declaration are initialized from left to right, so this lowers the
    // arguments in parameter order. All five are CoreBuffers, so the compiler would not notice two
    // of them swapped in the call below.
    CoreBuffer a = lowerString(rawText), b = lowerString(apiKey), c = lower(customTerms),
               d = lowerString(provider), e = lowerString(model);
    return lift<HttpRequest>(coreCall([&](CoreCallStatus* st) {
      return vocalquill_ffi_fn_func_build_polish_request(a, b, c, d, e, st);
    }));
  });
}

HttpRequest buildSelectPolishRequest(const std::string& rawText, const std::string& instructions,
                                     const std::string& apiKey,
                                     const std::vector<std::string>& customTerms,
                                     const std::string& provider, const std::string& model) {
  return mustSucceed([&] {
    // The instructions take second place here, which moves the key and everything after it one
    // letter along compared with buildPolishRequest.
    CoreBuffer a = lowerString(rawText), b = lowerString(instructions), c = lowerString(apiKey),
               d = lower(customTerms), e = lowerString(provider), f = lowerString(model);
    return lift<HttpRequest>(coreCall([&](CoreCallStatus* st) {
      return vocalquill_ffi_fn_func_build_select_polish_request(a, b, c, d, e, f, st);
    }));
  });
}

std::string getDefaultConfig() {
  return mustSucceed([&] {
    return liftString(coreCall([&](CoreCallStatus* st) { return vocalquill_ffi_fn_func_get_default_config(st); }));
  });
}

std::string getVersion() {
  return mustSucceed([&] {
    return liftString(coreCall([&](CoreCallStatus* st) { return vocalquill_ffi_fn_func_get_version(st); }));
  });
}

std::vector<std::string> loadDictionaryTerms(const std::string& dictPath) {
  return mustSucceed([&] {
    CoreBuffer a = lowerString(dictPath);
    return lift<std::vector<std::string>>(
        coreCall([&](CoreCallStatus* st) { return vocalquill_ffi_fn_func_load_dictionary_terms(a, st); }));
  });
}

std::optional<std::string> parsePolishResponse(const HttpResponse& response, const std::string& provider) {
  return mustSucceed([&] {
    CoreBuffer a = lower(response), b = lowerString(provider);
    // An empty optional is an ordinary lifted result and reaches the caller; it is not the failure
    // path.
    return lift<std::optional<std::string>>(coreCall(
        [&](CoreCallStatus* st) { return vocalquill_ffi_fn_func_parse_polish_response(a, b, st); }));
  });
}

FfiScanResult scanMarkdownFolder(const std::string& folderPath, const std::string& outputPath) {
  // There is no mustSucceed around this one, so an exception from coreCallWithError reaches the
  // caller.
  CoreBuffer a = lowerString(folderPath), b = lowerString(outputPath);
  return lift<FfiScanResult>(coreCallWithError<FfiScanError>(
      [&](CoreCallStatus* st) { return vocalquill_ffi_fn_func_scan_markdown_folder(a, b, st); }));
}

bool validateConfig(const std::string& json) {
  return mustSucceed([&] {
    CoreBuffer a = lowerString(json);
    return liftBool(coreCall([&](CoreCallStatus* st) { return vocalquill_ffi_fn_func_validate_config(a, st); }));
  });
}

bool verifyApiKey(const std::string& apiKey, std::shared_ptr<FfiLlmTransport> transport,
                  const std::string& provider, const std::string& model) {
  return mustSucceed([&] {
    CoreBuffer a = lowerString(apiKey);
    // The transport crosses as a 64-bit handle instead of a buffer. It is lowered between the key
    // and the provider to keep parameter order, and the local pointer is empty afterwards.
    std::uint64_t t = lowerCallback(std::move(transport));
    CoreBuffer c = lowerString(provider), d = lowerString(model);
    return liftBool(
        coreCall([&](CoreCallStatus* st) { return vocalquill_ffi_fn_func_verify_api_key(a, t, c, d, st); }));
  });
}

}  // namespace vqapp
