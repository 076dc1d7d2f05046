// The shell's readers of outside JSON on large inputs: a provider's model list of 7 MB (half a
// million entries, within the answer limit) through the model-list reader, and a settings file
// of 1 MB through the settings store. Each is read whole several times; the best time is
// reported, in CPU time. Targets: each read ends well under a second (<= 0.5 s), and the model
// list's reader (the checks of the text, the parse, and the list of ids it keeps) costs at most
// 1.5 times the JSON library's own parse of the same text without any checks.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "Vocalquill/Platform/defaults.hpp"
#include "Vocalquill/Views/listing_readers.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 5;
constexpr double kTargetSeconds = 0.5;
constexpr double kTargetRatio = 1.5;

// CPU time of this thread: other processes on a busy machine do not count against the reader.
double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class F>
double bestSeconds(F&& f) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const double start = threadSeconds();
    f();
    best = std::min(best, threadSeconds() - start);
  }
  return best;
}

bool report(const char* what, double megabytes, double seconds, bool read) {
  const bool ok = read && seconds <= kTargetSeconds;
  std::printf("target: %s (%.1f MB) read in %.3f s (<= %.2f s) %s\n", what, megabytes, seconds,
              kTargetSeconds, ok ? "OK" : "MISSED");
  return ok;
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
  const double parseSeconds = bestSeconds([&] {
    auto parsed = nlohmann::json::parse(list, nullptr, false);
    if (parsed.is_discarded()) std::abort();
  });
  bool listRead = true;
  const double listSeconds = bestSeconds([&] {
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

  const bool listOk = report("model list of 500,000 entries",
                             static_cast<double>(list.size()) / 1e6, listSeconds, listRead);
  const bool settingsOk = report("settings file", static_cast<double>(text.size()) / 1e6,
                                 settingsSeconds, settingsRead);
  const double ratio = listSeconds / parseSeconds;
  const bool ratioOk = ratio <= kTargetRatio;
  std::printf("target: model list reader / plain parse = %.2fx (<= %.2fx) %s\n", ratio,
              kTargetRatio, ratioOk ? "OK" : "MISSED");
  return listOk && settingsOk && ratioOk ? 0 : 1;
}
