#pragma once

// The pieces of one dictation, oldest first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vq::session {

struct Segment {
  std::string raw_text;                 // for the open segment: the not yet cut part
  std::optional<std::string> polished;  // the delivered replacement
  std::uint64_t id = 0;
  bool finalized = false;  // closed: no further transcript text goes into it
  bool operator==(const Segment&) const = default;
};

class SegmentTracker {
 public:
  // Appends an open, empty segment. The reference is valid until the next add.
  Segment& add(std::uint64_t id);

  // The last segment while it is open; nullptr when it is closed or there is none.
  Segment* current_mut();

  // The first segment with that id, or nullptr.
  Segment* find_mut(std::uint64_t id);

  void clear() { segments_.clear(); }

  // Every segment's polished text where there is one, its raw text otherwise, with no separator.
  std::string full_text() const;

  const std::vector<Segment>& segments() const { return segments_; }

 private:
  std::vector<Segment> segments_;
};

}  // namespace vq::session
