#pragma once

// The folder walk that finds the notes of a dictionary scan.

#include <filesystem>
#include <string>
#include <vector>

#include "core/shared-types/result.hpp"

namespace vq::dict {

// The paths of the notes (regular files whose extension is exactly "md") under `folder`, sorted
// component by component as byte strings. Directories whose name starts with "." or is one of
// SKIP_DIRS are not entered; directory links are followed, but no directory is walked twice.
// The error is the description of the first I/O failure.
Result<std::vector<std::filesystem::path>, std::string> find_markdown_files(
    const std::filesystem::path& folder);

// Whether a file name has the note extension: the text after its last ".", where a name whose
// only "." is its first character has none.
bool has_note_extension(std::string_view name);

}  // namespace vq::dict
