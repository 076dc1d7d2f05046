#pragma once

// Reading JSON that comes from outside the process (a server's answer, a file that another
// program may have written) into a document whose members are then read by type, never assumed.

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vqapp {

// Deep enough for every document we read; copying, writing and walking a document recurse once
// per level, so the depth is what bounds their stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The document, or nothing when `text` is not exactly one JSON value with only white space around
// it. A NUL byte anywhere is refused (the library's reader would take it for the end of the text
// and ignore what follows), as is nesting deeper than `maxDepth`. Never throws.
std::optional<nlohmann::json> readJson(std::string_view text,
                                       std::size_t maxDepth = kMaxJsonDepth) noexcept;

}  // namespace vqapp
