#pragma once

// The shell's calls of the core's module functions. Each lowers its arguments in declaration
// order, calls through coreCall and lifts the result; only scanMarkdownFolder may throw (its
// declared FfiScanError, or BindingInternalError for a core panic); any other failure stops
// the program.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vocalquill/Binding/Types.hpp"

namespace vqapp {

HttpRequest buildPolishRequest(const std::string& rawText, const std::string& apiKey,
                               const std::vector<std::string>& customTerms,
                               const std::string& provider, const std::string& model);
HttpRequest buildSelectPolishRequest(const std::string& rawText, const std::string& instructions,
                                     const std::string& apiKey,
                                     const std::vector<std::string>& customTerms,
                                     const std::string& provider, const std::string& model);
std::string getDefaultConfig();
std::string getVersion();
std::vector<std::string> loadDictionaryTerms(const std::string& dictPath);
std::optional<std::string> parsePolishResponse(const HttpResponse& response,
                                               const std::string& provider);
FfiScanResult scanMarkdownFolder(const std::string& folderPath, const std::string& outputPath);
bool validateConfig(const std::string& json);
bool verifyApiKey(const std::string& apiKey, std::shared_ptr<FfiLlmTransport> transport,
                  const std::string& provider, const std::string& model);

}  // namespace vqapp
