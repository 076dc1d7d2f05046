// Scans a generated vault of 5,000 notes (about 2 KB each) into a dictionary and compares the
// time with reading and parsing the same files with cmark alone, both measured in this run.
// The two alternate round by round (the order swapped every round) and each round gives a
// ratio in CPU time; the figure is the median of the rounds' ratios, so that a change of the
// machine's load during the run moves both sides of a ratio alike. Target: the scan takes at
// most 1.5 times the parse alone.

#include <cmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_measure.hpp"
#include "bench/bench_target.hpp"
#include "core/vocalquill-dict/dict.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kNotes = 5000;
// A floor, not an exact size: a note stops growing at the first whole section that reaches it, so
// the files come out somewhat larger.
constexpr std::size_t kNoteBytes = 2000;
constexpr int kRounds = 9;

const char* const kTopics[] = {
    "Kubernetes",  "Terraform",     "PostgreSQL", "Redis",        "GraphQL",  "Prometheus",
    "Grafana",     "Elasticsearch", "Kafka",      "RabbitMQ",     "Nginx",    "Docker",
    "WebAssembly", "TypeScript",    "Rust",       "Golang",       "SwiftUI",  "React",
    "機器學習",    "向量資料庫",    "語音辨識",   "大型語言模型", "知識管理", "雙向連結"};
const char* const kAbbreviations[] = {"API", "HTTP", "TCP", "DNS", "JSON", "YAML", "SDK",
                                      "CLI", "GPU",  "CPU", "LLM", "ASR",  "VAD",  "SQL"};
const char* const kCode[] = {"kubectl",   "terraform_plan", "snake_case", "Array.prototype",
                             "useEffect", "git-rebase",     "pg_dump",    "npm"};
const char* const kWords[] = {"the",     "system",  "deploys", "quickly", "while", "we",
                              "measure", "latency", "across",  "regions", "and",   "notes",
                              "about",   "回顧",    "今天",    "設定",    "部署",  "問題",
                              "解決",    "方法",    "with",    "cache"};

// N is deduced from the table, so entries can be added without touching a count. The distribution
// includes both ends, hence N - 1.
template <class T, std::size_t N>
const T& pick(std::mt19937& rng, const T (&items)[N]) {
  return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

// Draws 6 to 14 pieces. Each piece rolls 0 to 11: bold topic, code span, abbreviation and aliased
// wiki link get one chance in twelve each, and the remaining eight in twelve go to a plain word.
std::string sentence(std::mt19937& rng) {
  std::string s;
  const int words = std::uniform_int_distribution<int>(6, 14)(rng);
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    switch (std::uniform_int_distribution<int>(0, 11)(rng)) {
      case 0:
        // The std::string starts the concatenation because the literal and the picked entry are
        // both plain char pointers, which + cannot join.
        s += std::string("**") + pick(rng, kTopics) + "**";
        break;
      case 1:
        s += std::string("`") + pick(rng, kCode) + "`";
        break;
      case 2:
        s += pick(rng, kAbbreviations);
        break;
      case 3:
        s += std::string("[[") + pick(rng, kTopics) + "|link]]";
        break;
      default:
        s += pick(rng, kWords);
    }
  }
  return s + ".";
}

// Front matter and a title come first and count towards the size. The body then repeats heading,
// list, fenced code and paragraph until the size is reached.
std::string note(std::mt19937& rng, int index) {
  std::string s = "---\ntitle: Note " + std::to_string(index) + "\ntags: [" + pick(rng, kTopics) +
                  ", " + pick(rng, kTopics) + "]\naliases:\n  - " + pick(rng, kTopics) +
                  "\n---\n\n# " + pick(rng, kTopics) + " " + pick(rng, kWords) + "\n\n";
  int section = 0;
  while (s.size() < kNoteBytes) {
    switch (section++ % 4) {
      case 0:
        s += "## " + std::string(pick(rng, kTopics)) + " setup\n\n";
        break;
      case 1:
        s += "- " + sentence(rng) + "\n- " + sentence(rng) + "\n\n";
        break;
      case 2:
        s += "```bash\n" + std::string(pick(rng, kCode)) + " --help | grep API\n```\n\n";
        break;
      default:
        s += sentence(rng) + " " + sentence(rng) + "\n\n";
    }
  }
  return s;
}

// A file that cannot be opened reads as empty, and a read error ends the text at what came before
// it. A note of about 2 KB fits the buffer in one read; a second read returning 0 ends the loop.
std::string read_whole(const fs::path& p) {
  std::string out;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// The start values are far above any real run, so the first measurement replaces them. The two
// minima are kept separately and may come from different rounds.
struct Timing {
  double wall = 1e9;
  double cpu = 1e9;
};

// Runs f once; keeps the best times seen and returns this run's CPU time.
template <class F>
double measure(Timing& best, F&& f) {
  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = vq::bench::threadCpuSeconds();
  f();
  const double cpu = vq::bench::threadCpuSeconds() - cpu0;
  best.cpu = std::min(best.cpu, cpu);
  best.wall = std::min(
      best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
  // The caller divides times from the same round, so it needs this run's figure and not the best
  // so far.
  return cpu;
}

}  // namespace

int main() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and the path is
  // taken from it only afterwards.
  char pattern[] = "/tmp/vq-bench-vault-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  const fs::path vault = root / "vault";
  // Beside the vault, not inside it, so the scan's output never becomes input of a later scan.
  const fs::path out = root / "app" / "dict.json";

  // A fixed seed, so repeated runs of the same build generate the same vault.
  std::mt19937 rng(20241216);
  std::vector<fs::path> files;
  std::size_t bytes = 0;
  for (int i = 0; i < kNotes; ++i) {
    // Spreads the notes over 50 folders of 100: notes 0, 50, 100 and so on share folder0.
    const fs::path p =
        vault / ("folder" + std::to_string(i % 50)) / ("note" + std::to_string(i) + ".md");
    fs::create_directories(p.parent_path());
    const std::string text = note(rng, i);
    // The temporary stream closes at the end of this statement, so the note is written out before
    // anything reads it.
    std::ofstream(p, std::ios::binary) << text;
    bytes += text.size();
    files.push_back(p);
  }

  const auto parse_alone = [&] {
    for (const fs::path& p : files) {
      const std::string text = read_whole(p);
      // Each tree is freed before the next file is read, so the baseline never holds more than one
      // document.
      cmark_node_free(cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT));
    }
  };
  std::uint32_t terms = 0;
  bool scan_ok = true;
  // A failure is recorded in scan_ok instead of returned, since measure ignores the result of what
  // it runs; the round loop checks the flag.
  const auto scan = [&] {
    auto r = vq::dict::scan_folder(vault.string(), out.string());
    if (!r) {
      std::fprintf(stderr, "scan failed: %s\n", r.error().c_str());
      scan_ok = false;
      return;
    }
    terms = r->term_count;
  };

  parse_alone();  // warm the page cache and the allocator
  // Also a trial: if this scan fails, no round is measured.
  scan();
  Timing parse, scanned;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds && scan_ok; ++round) {
    double parseCpu = 0, scanCpu = 0;
    if (round % 2 == 0) {
      parseCpu = measure(parse, parse_alone);
      scanCpu = measure(scanned, scan);
    } else {
      scanCpu = measure(scanned, scan);
      parseCpu = measure(parse, parse_alone);
    }
    ratios.push_back(scanCpu / parseCpu);
  }
  // Comes before the failure exit, so the generated files are removed either way.
  fs::remove_all(root);
  // Must precede the median, because ratios is empty when the first scan failed.
  if (!scan_ok) return 1;

  const double ratio = vq::bench::median(ratios);
  std::printf("bench_dict_scan: %d notes, %.1f MB, %u terms kept (best of %d rounds)\n", kNotes,
              static_cast<double>(bytes) / 1e6, terms, kRounds);
  std::printf("  ratio per round: median %.2fx (all %.2f .. %.2f)\n", ratio,
              vq::bench::quantile(ratios, 0.0), vq::bench::quantile(ratios, 1.0));
  // These are the best times of separate rounds, so their quotient need not equal the median ratio
  // printed above.
  std::printf("  read + cmark parse alone: %8.1f ms cpu %8.1f ms wall\n", parse.cpu * 1e3,
              parse.wall * 1e3);
  std::printf("  scan_folder:              %8.1f ms cpu %8.1f ms wall\n", scanned.cpu * 1e3,
              scanned.wall * 1e3);
  std::printf("  wall ratio:               %8.2fx\n", scanned.wall / parse.wall);
  vq::bench::printTarget("dict scan / cmark parse, CPU, median of rounds", ratio,
                         vq::bench::Bound::atMost, 1.50, "x");
  return 0;
}
