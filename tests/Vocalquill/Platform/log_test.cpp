#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "tests/support/capture.hpp"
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
