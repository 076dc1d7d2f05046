#pragma once

// The custom-term dictionary as the rest of the core uses it: scan a folder of Markdown notes
// into the dictionary file, and load the file's most frequent terms. Both calls block and keep
// nothing between calls; their errors are one message each, ready to show.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared-types/result.hpp"

namespace vq::dict {

// At most this many terms are loaded, the file's first ones.
inline constexpr std::size_t MAX_LOADED_TERMS = 200;

struct ScanResult {
  std::uint32_t file_count = 0;  // notes read
  std::uint32_t term_count = 0;  // entries written
  std::string dict_path;         // the output path as given
  bool operator==(const ScanResult&) const = default;
};

// Walks `folder_path`, extracts the terms of every note, keeps the recurring ones and writes the
// dictionary to `output_path` (missing folders created, the file replaced whole). Errors:
// "Scan error: {}", "Read error {}: {}" (nothing written, the previous file kept), "Save error:
// {}".
Result<ScanResult, std::string> scan_folder(std::string_view folder_path,
                                            std::string_view output_path);

// The first MAX_LOADED_TERMS terms of the dictionary file, in file order; an empty list when
// there is no file. Error: "Load error: {}".
Result<std::vector<std::string>, std::string> load_dictionary(std::string_view dict_path);

}  // namespace vq::dict
