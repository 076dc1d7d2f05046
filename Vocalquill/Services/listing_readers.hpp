#pragma once

// Readers of the lists the settings window fetches or finds on disk: the model hub's file list,
// the providers' model lists and the rows of the dictionary file. Each takes the raw text, reads
// every member by its type, leaves out what it does not understand and never throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vqapp {

struct HubFile {
  std::string path;
  std::uint64_t size = 0;  // 0 when the listing gives no unsigned integer
  bool operator==(const HubFile&) const = default;
};

// The files of a model hub's tree listing: the entries of a JSON array whose "type" is the text
// "file" and whose "path" is a text. Nothing when the text is not a JSON array.
std::optional<std::vector<HubFile>> readHubListing(std::string_view body);

// Gemini's list: names of the models offering "generateContent", "models/" dropped.
std::vector<std::string> readGeminiModelNames(std::string_view body);
// The "id" texts of an object's "data" list of objects; nothing when the body is not such.
std::optional<std::vector<std::string>> readModelIds(std::string_view body);

struct ScannedTerm {
  std::string term;
  std::string source;
  std::uint32_t count = 0;
  bool operator==(const ScannedTerm&) const = default;
};

// The rows of a dictionary file's text in file order; empty when it is not of the expected
// shape. Entries without a text "term", a text "source" or a "count" that is exactly an unsigned
// 32-bit integer are left out.
std::vector<ScannedTerm> readScannedTermsText(std::string_view text);

}  // namespace vqapp
