/*
 * Holds the dictation's segments in one vector in order of arrival, where an id lookup scans from
 * the front and the full text is joined afresh on each call.
 */
#include "core/vocalquill-session/segment.hpp"

namespace vq::session {

Segment& SegmentTracker::add(std::uint64_t id) {
  Segment& s = segments_.emplace_back();
  s.id = id;
  return s;
}

Segment* SegmentTracker::current_mut() {
  // The empty test comes first because back() on an empty vector is undefined.
  if (segments_.empty() || segments_.back().finalized) return nullptr;
  return &segments_.back();
}

Segment* SegmentTracker::find_mut(std::uint64_t id) {
  for (Segment& s : segments_) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

std::string SegmentTracker::full_text() const {
  std::string out;
  for (const Segment& s : segments_) out += s.polished ? *s.polished : s.raw_text;
  return out;
}

}  // namespace vq::session
