#pragma once

// Where a growing dictation transcript ends a sentence. Pure functions over UTF-8 text; ill-formed
// bytes count as one character each and are never read past.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vq::session {

// The byte offset into `current` right after the sentence that the update from `previous` to
// `current` closed, or nullopt. The offset c satisfies 0 < c < current.size() and falls on a
// character boundary. `total` is the caller's character count of both texts; it unlocks the
// comma rule (150) and the hard cut (300).
std::optional<std::size_t> detect_boundary(std::string_view previous, std::string_view current,
                                           std::uint64_t total);

// The text before `offset` and the text from it. Throws std::invalid_argument when the offset
// lies past the end or inside a character.
std::pair<std::string_view, std::string_view> split_at_boundary(std::string_view text,
                                                                std::size_t offset);

// Whether the character ending right before `offset` is one of . ! ? 。 ！ ； ？ (false at 0).
// Throws std::invalid_argument when the offset lies past the end.
bool ends_with_terminal_punct(std::string_view text, std::size_t offset);

}  // namespace vq::session
