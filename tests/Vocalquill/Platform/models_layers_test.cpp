#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>

#include "Vocalquill/Platform/Common/crypto.hpp"
#include "Vocalquill/Platform/Common/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vqapp {
namespace {

TEST(Crypto, KnownDigestsAndChunkedFilesAgree) {
  EXPECT_EQ(Crypto::sha256HexOfBytes("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  vq::test::TempDir dir;
  // Longer than one read, not a multiple of it.
  std::string big(Crypto::kDigestReadBytes * 2 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  auto file = dir.write("big.bin", big);
  auto digest = Crypto::sha256Hex(file);
  ASSERT_TRUE(std::holds_alternative<std::string>(digest));
  EXPECT_EQ(std::get<std::string>(digest), Crypto::sha256HexOfBytes(big));
  EXPECT_EQ(std::get<std::string>(Crypto::sha256Hex(dir.write("empty", ""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(std::holds_alternative<Crypto::FileError>(Crypto::sha256Hex(dir / "missing")));
}

TEST(Process, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  auto out = Process::run("/usr/bin/printf", {"[%s]\n", "a b", "$(id); rm -rf x", "*"},
                          Process::Options{.captureOutput = true});
  ASSERT_FALSE(out.launchError);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.standardOutput, "[a b]\n[$(id); rm -rf x]\n[*]\n");
}

TEST(Process, ExitStatusSignalAndLaunchFailure) {
  EXPECT_EQ(Process::run("/bin/sh", {"-c", "exit 3"}).status, 3);
  EXPECT_EQ(Process::run("/bin/sh", {"-c", "kill -TERM $$"}).status, 128 + 15);
  auto missing = Process::run("/nonexistent/tar", {});
  ASSERT_TRUE(missing.launchError);
  EXPECT_NE(missing.launchError->find("could not start /nonexistent/tar"), std::string::npos);
}

TEST(Process, EndlessOutputIsCutAtTheLimitAndTheProgramEnded) {
  // `yes` never stops on its own: only the limit ends it.
  auto out = Process::run("/usr/bin/yes", {}, {.captureOutput = true, .maxOutputBytes = 100000});
  ASSERT_FALSE(out.launchError);
  EXPECT_TRUE(out.outputLimitExceeded);
  EXPECT_EQ(out.standardOutput.size(), 100000u);
  EXPECT_EQ(out.standardOutput.substr(0, 4), "y\ny\n");
  EXPECT_EQ(out.status, 128 + 9);

  auto small =
      Process::run("/usr/bin/printf", {"abc"}, {.captureOutput = true, .maxOutputBytes = 3});
  EXPECT_FALSE(small.outputLimitExceeded);
  EXPECT_EQ(small.standardOutput, "abc");
}

// A program that hangs is killed at the limit, with or without its output collected, and is gone
// (reaped) when run returns; one that ends in time is not touched.
TEST(Process, AHungProgramIsKilledAtItsTimeLimit) {
  using std::chrono::milliseconds;
  vq::test::TempDir dir;
  for (bool capture : {false, true}) {
    const auto pidFile = dir / (capture ? "captured.pid" : "plain.pid");
    auto out =
        Process::run("/bin/sh", {"-c", "echo $$ > '" + pidFile.string() + "'; exec sleep 600"},
                     {.captureOutput = capture, .timeLimit = milliseconds(300)});
    ASSERT_FALSE(out.launchError);
    EXPECT_TRUE(out.timeLimitExceeded) << capture;
    EXPECT_EQ(out.status, 128 + 9);
    // (On a loaded machine the limit can come before the shell wrote its number.)
    const std::string written = vq::test::read_file(pidFile);
    if (written.empty()) continue;
    EXPECT_EQ(::kill(std::stoi(written), 0), -1) << "the hung program is still there";
    EXPECT_EQ(errno, ESRCH);
  }
  // A minute is far more than a shell needs to print and exit.
  auto quick = Process::run("/bin/sh", {"-c", "printf done; exit 4"},
                            {.captureOutput = true, .timeLimit = milliseconds(60000)});
  EXPECT_FALSE(quick.timeLimitExceeded);
  EXPECT_EQ(quick.status, 4);
  EXPECT_EQ(quick.standardOutput, "done");
}

}  // namespace
}  // namespace vqapp
