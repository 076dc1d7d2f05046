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

// The cuts of one long text, found from left to right: each search resumes where the previous
// one stopped, so cutting a text of any length into sentences costs time linear in its length.
class BoundaryScanner {
 public:
  explicit BoundaryScanner(std::string_view text) : text_(text) {}

  // detect_boundary(previous, text.substr(start), total), as an offset from `start`. `start`
  // must lie on a character boundary and must not decrease from one call to the next.
  std::optional<std::size_t> next(std::string_view previous, std::size_t start,
                                  std::uint64_t total);

 private:
  // Where one kind of mark was last looked for, and where the first one at or after that lies.
  struct Search {
    std::size_t from = 0;
    std::size_t found = 0;
    bool done = false;
  };
  template <class Find>
  std::size_t resume(Search& search, std::size_t from, Find find);

  std::string_view text_;
  Search full_width_, commas_;
  Search patterns_[3];  // ". ", "! ", "? "
};

// The text before `offset` and the text from it. Throws std::invalid_argument when the offset
// lies past the end or inside a character.
std::pair<std::string_view, std::string_view> split_at_boundary(std::string_view text,
                                                                std::size_t offset);

// Whether the character ending right before `offset` is one of . ! ? 。 ！ ； ？ (false at 0).
// Throws std::invalid_argument when the offset lies past the end.
bool ends_with_terminal_punct(std::string_view text, std::size_t offset);

}  // namespace vq::session
