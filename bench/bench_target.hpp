#pragma once

// The one line a benchmark prints per target, which `make bench` collects into its table:
//   target: <what> = <value><unit> (<= <limit><unit>) OK
// ending in MISSED instead when the value is on the wrong side of the limit.

#include <cstdio>

namespace vq::bench {

enum class Bound { atMost, atLeast };

// Prints the line and returns whether the target was met.
inline bool printTarget(const char* what, double value, Bound bound, double limit, const char* unit,
                        int decimals = 2) {
  const bool met = bound == Bound::atMost ? value <= limit : value >= limit;
  std::printf("target: %s = %.*f%s (%s %.*f%s) %s\n", what, decimals, value, unit,
              bound == Bound::atMost ? "<=" : ">=", decimals, limit, unit, met ? "OK" : "MISSED");
  std::fflush(stdout);
  return met;
}

}  // namespace vq::bench
