// The shell's readers of outside JSON on large inputs: a provider's model list of 7 MB (half a
// million entries, within the answer limit) through the model-list reader, and a settings file
// of 1 MB through the settings store. Each is read whole several times; the best time is
// reported, in CPU time. Targets: each read ends well under a second (<= 0.5 s), and the model
// list's reader (the checks of the text, the reading, and the list of ids it keeps) costs at
// most 1.5 times the JSON library's own parse of the same text into a document, without any
// checks, the rounds of the two alternating.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Services/listing_readers.hpp"
#include "bench/bench_measure.hpp"
#include "bench/bench_target.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 9;
constexpr double kTargetSeconds = 0.5;
constexpr double kTargetRatio = 1.5;

void timed(const auto& f, double& best) {
  const double start = vq::bench::threadCpuSeconds();
  f();
  best = std::min(best, vq::bench::threadCpuSeconds() - start);
}

// The best of kRounds rounds, in this thread's CPU time: other processes on a busy machine do
// not count against it.
template <class F>
double bestSeconds(F&& f) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) timed(f, best);
  return best;
}

// The best of kRounds rounds of each, in this thread's CPU time: other processes on a busy
// machine do not count against either. The rounds of the two alternate (A B B A ...), so that
// neither always runs on a heap the other has just grown or given back.
template <class A, class B>
std::pair<double, double> bestOfAlternating(A&& a, B&& b) {
  double bestA = 1e9, bestB = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    if (round % 2 == 0) {
      timed(a, bestA);
      timed(b, bestB);
    } else {
      timed(b, bestB);
      timed(a, bestA);
    }
  }
  return {bestA, bestB};
}

}  // namespace

int main() {
  // The model list: {"data":[{"id":"q123456"},...]}.
  constexpr int kModels = 500'000;
  std::string list = R"({"data":[)";
  for (int i = 0; i < kModels; ++i) {
    if (i > 0) list += ',';
    list += R"({"id":"q)" + std::to_string(i % 10'000) + R"("})";
  }
  list += "]}";
  bool listRead = true;
  const auto [parseSeconds, listSeconds] = bestOfAlternating(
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
  std::printf("bench_json_readers: model list %.1f MB: plain parse %.3f s, reader %.3f s CPU\n",
              static_cast<double>(list.size()) / 1e6, parseSeconds, listSeconds);
  std::printf("bench_json_readers: settings file %.1f MB: %.3f s CPU\n",
              static_cast<double>(text.size()) / 1e6, settingsSeconds);
  using vq::bench::Bound;
  vq::bench::printTarget("model list of 500,000 entries, read in CPU time", listSeconds,
                         Bound::atMost, kTargetSeconds, " s", 3);
  vq::bench::printTarget("settings file of 50,000 entries, read in CPU time", settingsSeconds,
                         Bound::atMost, kTargetSeconds, " s", 3);
  vq::bench::printTarget("model list reader / plain parse, CPU", listSeconds / parseSeconds,
                         Bound::atMost, kTargetRatio, "x");
  return 0;
}
