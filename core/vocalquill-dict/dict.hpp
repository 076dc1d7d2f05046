#pragma once

// The custom-term dictionary as the rest of the core uses it.

#include <cstdint>
#include <string>
#include <vector>

#include "core/shared-types/result.hpp"

namespace vq::dict {

struct ScanResult {
  std::uint32_t file_count = 0;  // Markdown files read
  std::uint32_t term_count = 0;  // entries written
  std::string dict_path;         // output_path as given
  bool operator==(const ScanResult&) const = default;
};

// Walks `folder_path` for Markdown notes, extracts their terms and writes the dictionary file
// to `output_path` (parent folders created). Errors are display texts ("Scan error: ...",
// "Read error <path>: ...", "Save error: ...").
Result<ScanResult, std::string> scan_folder(const std::string& folder_path,
                                            const std::string& output_path);

// The most frequent terms of the dictionary file (at most 200, file order); an empty list when
// there is no file. Errors are display texts ("Load error: ...").
Result<std::vector<std::string>, std::string> load_dictionary(const std::string& dict_path);

}  // namespace vq::dict
