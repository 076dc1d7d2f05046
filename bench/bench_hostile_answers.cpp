// Memory that provider answers of 8 MiB cost whose shape, not their size, is hostile (millions of
// tiny values, elements the reader has no use for): each is served gzip-compressed by a
// loopback server, received by the application's HTTP transport and read by the core's reader
// through the binding, as the polish worker does. For each, the process's peak resident memory
// during that one exchange and reading, above what it held before, against the answer's size.
// Target: at most 4 times the answer (the transport's own copies of the body included).
//
// Linux only: the peak is reset through /proc/self/clear_refs and read from VmHWM.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Vocalquill/App/system_http.hpp"
#include "Vocalquill/Binding/vocalquill_ffi.hpp"
#include "Vocalquill/Platform/Common/process.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Services/http_transport_service.hpp"
#include "bench/bench_target.hpp"
#include "tests/support/file_server.hpp"
#include "tests/support/hostile_answers.hpp"

namespace {

using namespace std::chrono_literals;

// The value of a "Vm…:" line of /proc/self/status, in bytes.
long long statusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field)) * 1024;
  }
  return -1;
}

bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out);
}

std::string gzipped(const std::string& content) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("bench_hostile_answers_" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << content;
  auto out = vqapp::Process::run("/usr/bin/gzip", {"-c", "-n", "-9", file.string()},
                                 {.captureOutput = true});
  std::filesystem::remove(file);
  return out.status == 0 ? out.standardOutput : std::string();
}

}  // namespace

int main() {
  std::freopen("/dev/null", "w", stderr);  // the reader's log lines are not what is measured
  // Large blocks always from the system and back to it when freed, so that the peak counts what
  // each round holds at once, not what an earlier round left in the allocator's heap.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  vq::test::FileServer server;
  auto defaults = std::make_shared<vqapp::testing::MemoryDefaults>();  // the default answer limit
  vqapp::HttpTransportService transport{vqapp::makeSystemHttp(defaults),
                                        vqapp::HttpTransportTimeouts{10000ms, 10000ms}};
  const auto answers = vq::test::hostileAnswers();
  std::vector<std::size_t> wireSizes;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::string wire = gzipped(answers[i].body);
    if (wire.empty()) {
      std::printf("bench_hostile_answers: gzip failed\n");
      return 1;
    }
    wireSizes.push_back(wire.size());
    server.serve("/" + std::to_string(i), wire, 200, {{"Content-Encoding", "gzip"}});
  }
  // Warm-up: the transport, the contract check, the allocator's arenas.
  (void)transport.send(vqapp::HttpRequest{server.url("/0"), "POST", {}, {}});

  // Each answer twice: the exchange alone, then the reading of the answer it gave.
  double worstExchange = 0, worstReading = 0;
  const auto mib = [](long long bytes) { return static_cast<double>(bytes) / 1048576.0; };
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const auto& a = answers[i];
    const auto size = static_cast<double>(a.body.size());
    ::malloc_trim(0);  // what earlier rounds freed is not there to be reused unseen
    long long before = statusBytes("VmRSS:");
    if (!resetPeak() || before < 0) {
      std::printf("bench_hostile_answers: the peak memory cannot be reset here\n");
      return 1;
    }
    auto sent =
        transport.send(vqapp::HttpRequest{server.url("/" + std::to_string(i)), "POST", {}, {}});
    const long long exchangePeak = statusBytes("VmHWM:") - before;
    if (!sent.ok()) {
      std::printf("bench_hostile_answers: %s: %s\n", a.name,
                  std::get<vqapp::TransportError>(sent.value).message().c_str());
      return 1;
    }
    ::malloc_trim(0);
    before = statusBytes("VmRSS:");
    resetPeak();
    const auto text =
        vqapp::parsePolishResponse(std::get<vqapp::HttpResponse>(sent.value), a.provider);
    const long long readingPeak = statusBytes("VmHWM:") - before;
    worstExchange = std::max(worstExchange, static_cast<double>(exchangePeak) / size);
    worstReading = std::max(worstReading, static_cast<double>(readingPeak) / size);
    std::printf(
        "bench_hostile_answers: %-44s %.1f MiB (%5zu bytes on the wire): exchange +%5.1f MiB, "
        "reading +%5.1f MiB%s\n",
        a.name, mib(static_cast<long long>(a.body.size())), wireSizes[i], mib(exchangePeak),
        mib(readingPeak), text == a.text ? "" : "  (unexpected reading)");
  }
  vq::bench::printTarget("peak memory receiving a hostile 8 MiB answer / its size", worstExchange,
                         vq::bench::Bound::atMost, 4.0, "x");
  vq::bench::printTarget("peak memory reading a hostile 8 MiB answer / its size", worstReading,
                         vq::bench::Bound::atMost, 4.0, "x");
  return 0;
}
