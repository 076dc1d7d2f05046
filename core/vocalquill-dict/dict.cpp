#include "core/vocalquill-dict/dict.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/text/utf8.hpp"
#include "core/vocalquill-dict/dictionary.hpp"
#include "core/vocalquill-dict/extractor.hpp"
#include "core/vocalquill-dict/file_io.hpp"
#include "core/vocalquill-dict/scanner.hpp"

namespace vq::dict {
namespace fs = std::filesystem;

Result<ScanResult, std::string> scan_folder(std::string_view folder_path,
                                            std::string_view output_path) {
  auto paths = find_markdown_files(fs::path(folder_path));
  if (!paths) return Err{fmt::format("Scan error: {}", paths.error())};

  // Front matter first, then the body, note after note: the first occurrence of a term decides
  // its written form.
  TermMerger merger;
  std::string text;
  for (const fs::path& path : *paths) {
    if (auto read = read_utf8_file(path, text); !read) {
      // The path as displayed text: a name that is not UTF-8 shows U+FFFD for its stray bytes.
      return Err{text::sanitize(fmt::format("Read error {}: {}", path.string(), read.error()))};
    }
    for (const RawTerm& t : extract_frontmatter_terms(text)) merger.add(t);
    extract_terms_to(text, merger, /*known_valid_utf8=*/true);
  }

  const auto file_count = static_cast<std::uint32_t>(paths->size());
  const Dictionary dict =
      Dictionary::from_merged(std::move(merger), std::string(folder_path), file_count);
  if (auto saved = dict.save(fs::path(output_path)); !saved) {
    return Err{fmt::format("Save error: {}", saved.error())};
  }
  return ScanResult{file_count, static_cast<std::uint32_t>(dict.entries.size()),
                    std::string(output_path)};
}

Result<std::vector<std::string>, std::string> load_dictionary(std::string_view dict_path) {
  // No information about the path (nothing there, a dangling link, no permission to look) means
  // no dictionary yet, which is no error.
  struct stat st {};
  if (::stat(std::string(dict_path).c_str(), &st) != 0) return std::vector<std::string>{};
  auto dict = Dictionary::load(fs::path(dict_path));
  if (!dict) return Err{fmt::format("Load error: {}", dict.error())};
  std::vector<std::string> terms = dict->term_list();
  if (terms.size() > MAX_LOADED_TERMS) terms.resize(MAX_LOADED_TERMS);
  return terms;
}

}  // namespace vq::dict
