#pragma once

// Clocks and summaries the benchmarks share. CPU time rather than wall time wherever a
// benchmark compares two pieces of work: other processes on a busy machine take turns on the
// cores but do not add to the CPU time of ours.

#include <time.h>

#include <algorithm>
#include <vector>

namespace vq::bench {

inline double secondsOf(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// This thread's CPU time: for work done on the calling thread alone.
inline double threadCpuSeconds() { return secondsOf(CLOCK_THREAD_CPUTIME_ID); }

// The whole process's CPU time: for work that runs threads of its own (onnxruntime's pool).
inline double processCpuSeconds() { return secondsOf(CLOCK_PROCESS_CPUTIME_ID); }

// The value below which a share q of the values lies (nearest rank).
inline double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[rank];
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace vq::bench
