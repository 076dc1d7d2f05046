#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>

#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "tests/support/capture.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"

using vqapp::Logger;
using vqapp::Private;
using vqapp::Public;

TEST(Log, TextIsPrivateUnlessMarkedPublicAndNumbersArePublic) {
  vqapp::testing::ScopedMemoryLog log;
  std::string transcript = "我要去開會";
  Logger::injection().info("injection: commitAllViaClipboard chars={}", 5);
  Logger::injection().debug("injection: text={}", Private(transcript));
  Logger::session().info("engine={} text={} ok={}", Public(std::string("LocalWhisper")), transcript,
                         true);
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{"injection info: injection: commitAllViaClipboard chars=5",
                                      "injection debug: injection: text=<private>",
                                      "session info: engine=LocalWhisper text=<private> ok=true"}));
  EXPECT_FALSE(log->anyContains("開會"));
}

TEST(Log, CategoryLoggerIsOneInstanceAcrossThreads) {
  const Logger* seen[2] = {};
  std::thread a([&] { seen[0] = &Logger::speechAnalyzer(); });
  std::thread b([&] { seen[1] = &Logger::speechAnalyzer(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0]->category(), "speechAnalyzer");
  EXPECT_EQ(Logger::localWhisper().category(), "localwhisper");
}

TEST(Log, StoreIsPrivateToTheUserAndCapped) {
  vq::test::TempDir dir;
  auto file = dir / "state/vocalquill.log";
  auto sink = std::make_shared<vqapp::StandardLogSink>(file, /*capBytes=*/400);
  auto previous = vqapp::setLogSink(sink);
  for (int i = 0; i < 20; ++i) Logger::app().info("line {} of the store", i);
  vqapp::setLogSink(previous);

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_LE(static_cast<std::uintmax_t>(st.st_size), 400u);
  auto text = vq::test::read_file(file);
  EXPECT_NE(text.find("tessparin.Vocalquill-Linux [app] info: line 19 of the store"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(file.string() + ".1"));
}

// A line of megabytes (an error a provider sent) reaches stderr cut at a character boundary,
// as one line; the store, capped as a whole, keeps it.
TEST(Log, StderrLinesAreBounded) {
  vq::test::TempDir dir;
  auto file = dir / "state/vocalquill.log";
  auto sink = std::make_shared<vqapp::StandardLogSink>(file, /*capBytes=*/1 << 20);
  auto previous = vqapp::setLogSink(sink);
  std::string huge;
  for (int i = 0; i < 100'000; ++i) huge += "網";
  std::string written;
  {
    vq::test::FdCapture err;
    Logger::app().error("answer: {}", Public(huge));
    Logger::app().info("next");
    written = err.text();
  }
  vqapp::setLogSink(previous);

  const auto end = written.find('\n');
  ASSERT_NE(end, std::string::npos);
  const std::string first = written.substr(0, end + 1);
  EXPECT_LE(first.size(), 2000u + 4u);
  EXPECT_EQ(first.substr(first.size() - 4), "\u2026\n");
  EXPECT_NE(first.find("[app] error: answer: 網網"), std::string::npos);
  EXPECT_NE(first.find("網\u2026"), std::string::npos) << "cut between two characters";
  EXPECT_NE(written.find("[app] info: next\n", end), std::string::npos);
  EXPECT_NE(vq::test::read_file(file).find(huge), std::string::npos);
}

namespace {

std::vector<std::string> storeLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream text(vq::test::read_file(file));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Whether `line` is one whole entry of the store, as formatLogLine writes it.
bool isWholeEntry(const std::string& line, const std::string& message) {
  return line.size() > 25 && line[4] == '-' && line[10] == 'T' &&
         line.ends_with("[app] info: " + message);
}

}  // namespace

// A store whose last entry was cut short (the process was killed mid-write): the next entry
// starts on a line of its own and the torn one is left as it is.
TEST(Log, StoreNeverJoinsAnEntryToATornOne) {
  vq::test::TempDir dir;
  auto file = dir.write("state/vocalquill.log",
                        "2025-01-01T00:00:00.000Z x [app] info: whole\n"
                        "2025-01-01T00:00:01.000Z x [app] info: tor");
  {
    auto previous = vqapp::setLogSink(std::make_shared<vqapp::StandardLogSink>(file));
    Logger::app().info("after the kill");
    Logger::app().info("and one more");
    vqapp::setLogSink(previous);
  }
  auto lines = storeLines(file);
  ASSERT_EQ(lines.size(), 4u) << vq::test::read_file(file);
  EXPECT_EQ(lines[1], "2025-01-01T00:00:01.000Z x [app] info: tor");
  EXPECT_TRUE(isWholeEntry(lines[2], "after the kill")) << lines[2];
  EXPECT_TRUE(isWholeEntry(lines[3], "and one more")) << lines[3];
}

// On a full disk an entry may be written in part; once there is room again the next entry still
// starts on a line of its own.
TEST(Log, StoreAfterAFullDiskStartsTheNextEntryOnANewLine) {
  vq::test::SmallDisk disk(256 * 1024);
  if (!disk.failure().empty()) GTEST_SKIP() << disk.failure();
  auto file = disk / "vocalquill.log";
  const std::string big(20 * 1024, 'b');
  {
    auto previous = vqapp::setLogSink(std::make_shared<vqapp::StandardLogSink>(file));
    Logger::app().info("first");
    // Room for a part of one big entry: it is torn.
    disk.fillLeaving("filler", 6 * 1024);
    Logger::app().info("{}", vqapp::Public(big));
    Logger::app().info("{}", vqapp::Public(big));
    std::filesystem::remove(disk / "filler");
    Logger::app().info("after the disk had room again");
    vqapp::setLogSink(previous);
  }
  auto lines = storeLines(file);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(isWholeEntry(lines.front(), "first"));
  EXPECT_TRUE(isWholeEntry(lines.back(), "after the disk had room again")) << lines.back();
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    // Only parts of the big entries in between, never two entries on one line.
    EXPECT_EQ(lines[i].find("info: first"), std::string::npos);
    EXPECT_EQ(lines[i].find("room again"), std::string::npos);
  }
  EXPECT_LT(vq::test::read_file(file).size(), 2 * big.size()) << "the disk never ran full";
}
