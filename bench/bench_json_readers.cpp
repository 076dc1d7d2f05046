// The shell's readers of outside JSON on large inputs: a provider's model list of 7 MB (half a
// million entries, within the answer limit) through the model-list reader, and a settings file
// of 1 MB through the settings store. Targets: each read ends well under a second (<= 0.5 s, the
// best of several reads in CPU time), and the model list's reader (the checks of the text, the
// reading, and the list of ids it keeps) costs at most 1.5 times the JSON library's own parse of
// the same text into a document, without any checks.
//
// The ratio is taken on the same footing for both: the heap is held still (see holdHeapStill),
// both run once unmeasured before the rounds, each round times the two back to back, in an order
// that swaps from round to round, and the figure is the median of the rounds' own ratios. A busy
// machine slows a whole round, both pieces of work alike, so it moves a round's ratio far less
// than it moves either time; the median drops the rounds that another process disturbed.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Services/listing_readers.hpp"
#include "bench/bench_measure.hpp"
#include "bench/bench_target.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 15;
constexpr double kTargetSeconds = 0.5;
constexpr double kTargetRatio = 1.5;

// glibc's allocator gives the top of the heap back to the system once that much is free, and
// serves blocks above a threshold that it raises as they are freed from pages of their own;
// either way the next piece of work pays again for the pages it touches, depending on what ran
// before it rather than on its own work. With both thresholds fixed, every block of these reads
// (the largest, the reader's 17 MB list of ids, is below the highest mmap threshold glibc takes)
// comes from the heap, which keeps the pages it has grown to: after one run of each, neither pays
// for new pages.
bool holdHeapStill() {
  return mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024) == 1 &&
         mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024) == 1;
}

double cpuSecondsOf(const auto& f) {
  const double start = vq::bench::threadCpuSeconds();
  f();
  return vq::bench::threadCpuSeconds() - start;
}

// The best of kRounds rounds, in this thread's CPU time: other processes on a busy machine do
// not count against it.
template <class F>
double bestSeconds(F&& f) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) best = std::min(best, cpuSecondsOf(f));
  return best;
}

struct Comparison {
  double bestA = 1e9, bestB = 1e9;
  // Of b / a, round by round.
  double medianRatio = 0, lowestRatio = 0, highestRatio = 0;
};

// `a` and `b` once each unmeasured, then kRounds rounds of both back to back, in this thread's
// CPU time, `a` first in even rounds and `b` first in odd ones.
template <class A, class B>
Comparison compareAlternating(A&& a, B&& b) {
  a();
  b();
  Comparison result;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    double secondsA = 0, secondsB = 0;
    if (round % 2 == 0) {
      secondsA = cpuSecondsOf(a);
      secondsB = cpuSecondsOf(b);
    } else {
      secondsB = cpuSecondsOf(b);
      secondsA = cpuSecondsOf(a);
    }
    result.bestA = std::min(result.bestA, secondsA);
    result.bestB = std::min(result.bestB, secondsB);
    ratios.push_back(secondsB / secondsA);
  }
  result.medianRatio = vq::bench::median(ratios);
  result.lowestRatio = *std::min_element(ratios.begin(), ratios.end());
  result.highestRatio = *std::max_element(ratios.begin(), ratios.end());
  return result;
}

}  // namespace

int main() {
  if (!holdHeapStill()) {
    std::printf("bench_json_readers: the allocator's thresholds could not be fixed\n");
    return 1;
  }
  // The model list: {"data":[{"id":"q123456"},...]}.
  constexpr int kModels = 500'000;
  std::string list = R"({"data":[)";
  for (int i = 0; i < kModels; ++i) {
    if (i > 0) list += ',';
    list += R"({"id":"q)" + std::to_string(i % 10'000) + R"("})";
  }
  list += "]}";
  bool listRead = true;
  const Comparison models = compareAlternating(
      [&] {
        auto parsed = nlohmann::json::parse(list, nullptr, false);
        if (parsed.is_discarded()) std::abort();
      },
      [&] {
        auto ids = vqapp::readModelIds(list);
        listRead = listRead && ids && ids->size() == static_cast<std::size_t>(kModels);
      });

  // The settings file: a few plain keys and one long list of small objects.
  char pattern[] = "/tmp/vq-bench-json-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path folder = pattern;
  const fs::path file = folder / "settings.json";
  nlohmann::json document = {{"provider", "claude"}, {"model", "claude-haiku-4-5"}};
  auto& entries = document["entries"] = nlohmann::json::array();
  for (int i = 0; entries.size() < 50'000; ++i) {
    entries.push_back({{"term", "t" + std::to_string(i)}, {"n", i}});
  }
  const std::string text = document.dump();
  std::ofstream(file, std::ios::binary) << text;
  bool settingsRead = true;
  const double settingsSeconds = bestSeconds([&] {
    vqapp::JsonFileDefaults defaults(file);
    settingsRead = settingsRead && defaults.string("provider") == "claude";
  });
  fs::remove_all(folder);

  if (!listRead || !settingsRead) {
    std::printf("bench_json_readers: a reader did not give what the text holds\n");
    return 1;
  }
  std::printf(
      "bench_json_readers: model list %.1f MB: plain parse %.3f s, reader %.3f s CPU (best of %d);"
      " reader / plain parse by round: median %.2f, from %.2f to %.2f\n",
      static_cast<double>(list.size()) / 1e6, models.bestA, models.bestB, kRounds,
      models.medianRatio, models.lowestRatio, models.highestRatio);
  std::printf("bench_json_readers: settings file %.1f MB: %.3f s CPU\n",
              static_cast<double>(text.size()) / 1e6, settingsSeconds);
  using vq::bench::Bound;
  vq::bench::printTarget("model list of 500,000 entries, read in CPU time", models.bestB,
                         Bound::atMost, kTargetSeconds, " s", 3);
  vq::bench::printTarget("settings file of 50,000 entries, read in CPU time", settingsSeconds,
                         Bound::atMost, kTargetSeconds, " s", 3);
  vq::bench::printTarget("model list reader / plain parse, CPU, median of rounds",
                         models.medianRatio, Bound::atMost, kTargetRatio, "x");
  return 0;
}
