// The machine's PortAudio, with a microphone that appears while the program runs: a capture
// device defined in the user's ALSA configuration (~/.asoundrc under a home of the test's own),
// which ALSA reads whenever PortAudio starts. PortAudio runs only while something needs it, so
// each look sees the devices there are now; looked at through the probe program, it never runs in
// this process at all. On a machine whose default input works already there is nothing to find,
// and the tests say so.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Linux/portaudio_runtime.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/audio.hpp"
#include "Vocalquill/Platform/permissions.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

namespace {
// PortAudio is started and shut down here again and again; each shutdown lets ALSA unload its
// plugins, and what they kept for the process is then in no module the leak check can name or
// leave out. The leak check does not look at what this test's own thread allocates.
const bool leakCheckAside = [] {
  __lsan_disable();
  return true;
}();
}  // namespace
#endif
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vqapp {
namespace {

constexpr const char* kMicrophone = "vocalquill_test_microphone";

using portaudio::Runtime;

// What this process writes to its standard error while the object lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::filesystem::path& file)
      : file_(file), saved_(::dup(STDERR_FILENO)) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    return vq::test::readText(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_;
};

// Library lines kept for the store, off the terminal.
int libraryLines(const testing::MemoryLogSink& log) {
  int n = 0;
  for (const auto& record : log.records()) {
    if (!record.terminal && record.level == LogLevel::debug) ++n;
  }
  return n;
}

TEST(PortAudioSystem, AMicrophoneConnectedAfterTheFirstLookIsFoundAtTheNextOne) {
  vq::test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  testing::ScopedMemoryLog log;
  auto audio = makePortAudioSystem();
  auto permissions = makeLinuxPermissions(audio);
  bool found = false;
  {
    StderrCapture errors(home / "stderr.txt");
    found = audio->canCapture();
    // The libraries' probing went to the log, not to the terminal.
    EXPECT_EQ(errors.text(), "");
  }
  if (found) GTEST_SKIP() << "the default input of this machine works already";
  // Nothing needs PortAudio now: it does not keep running.
  EXPECT_FALSE(Runtime::shared().running());
  EXPECT_EQ(permissions->microphoneStatus(), AuthorizationStatus::denied);
  const auto before = audio->inputDevices();

  home.write(".asoundrc", std::string("pcm.") + kMicrophone + " { type null }\n");
  EXPECT_EQ(permissions->microphoneStatus(), AuthorizationStatus::authorized);
  const auto after = audio->inputDevices();
  EXPECT_EQ(after.size(), before.size() + 1);
  ASSERT_TRUE(audio->defaultInputDevice());
  EXPECT_EQ(audio->defaultInputDevice()->name, kMicrophone);
  EXPECT_FALSE(Runtime::shared().running());

  {
    // A capture from it starts; while it runs, the microphone counts as there and PortAudio runs.
    auto engine = audio->makeEngine();
    EXPECT_GT(engine->inputFormat().channelCount, 0u);
    ASSERT_EQ(engine->start(), std::nullopt);
    EXPECT_TRUE(audio->canCapture());
    EXPECT_TRUE(Runtime::shared().running());
    engine->stop();
    // The engine exists: PortAudio keeps the device list it read for it.
    EXPECT_TRUE(Runtime::shared().running());
  }
  // The engine gone, PortAudio is shut down.
  EXPECT_FALSE(Runtime::shared().running());
}

TEST(PortAudioSystem, TheProbeProgramLooksOutsideThisProcessAndFindsALaterMicrophone) {
  vq::test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  testing::ScopedMemoryLog log;
  auto audio = makePortAudioSystem(VQ_MICROPHONE_PROBE);
  bool found = false;
  {
    StderrCapture errors(home / "stderr.txt");
    found = audio->canCapture();
    EXPECT_EQ(errors.text(), "");
  }
  if (found) GTEST_SKIP() << "the default input of this machine works already";
  EXPECT_FALSE(Runtime::shared().running());
  // What the probe's libraries printed is in the log, for the store only.
  EXPECT_GT(libraryLines(log.sink()), 0) << log->text();

  home.write(".asoundrc", std::string("pcm.") + kMicrophone + " { type null }\n");
  EXPECT_TRUE(audio->canCapture()) << log->text();
  EXPECT_FALSE(Runtime::shared().running());
}

TEST(PortAudioSystem, AProbeThatCannotAnswerCountsAsNoMicrophone) {
  vq::test::TempDir scratch;
  testing::ScopedMemoryLog log;
  // A probe that crashes, ends with a status it does not give, or floods its output.
  const struct {
    const char* name;
    std::string script;
    const char* logged;
  } cases[] = {
      {"crashes", "#!/bin/sh\nkill -SEGV $$\n", "ended with status 139"},
      {"unknown status", "#!/bin/sh\necho 'ALSA lib: something'\nexit 7\n", "ended with status 7"},
      {"floods", "#!/bin/sh\nexec /usr/bin/yes\n", "printed more than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto probe = scratch.write(std::string("probe-") + c.name, c.script);
    std::filesystem::permissions(probe, std::filesystem::perms::owner_all);
    log->clear();
    EXPECT_FALSE(makePortAudioSystem(probe)->canCapture());
    EXPECT_TRUE(log->anyContains(c.logged)) << log->text();
    EXPECT_FALSE(Runtime::shared().running());
  }
}

// A probe of the test's own that notes each start and answers only once the test lets it:
// "0" a microphone opens, "1" none.
class HeldProbe {
 public:
  HeldProbe() {
    program_ = dir_.write("probe", "#!/bin/sh\n"
                                   "d=$(dirname \"$0\")\n"
                                   "echo x >> \"$d/starts\"\n"
                                   "while [ ! -e \"$d/answer\" ]; do sleep 0.02; done\n"
                                   "exit $(cat \"$d/answer\")\n");
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  }
  const std::filesystem::path& program() const { return program_; }
  void answer(const char* status) { dir_.write("answer", status); }
  void hold() { std::filesystem::remove(dir_.path() / "answer"); }
  std::size_t starts() {
    std::error_code ec;
    return std::filesystem::exists(dir_.path() / "starts", ec)
               ? vq::test::readText(dir_.path() / "starts").size() / 2
               : 0;
  }

 private:
  vq::test::TempDir dir_;
  std::filesystem::path program_;
};

// A press asks canCaptureForRecording. After a look that found a microphone it is answered at
// once, the probe not even started (held, it would keep the press until its time limit and
// then count as none); after a look that found none, the press looks again.
TEST(PortAudioSystem, APressAfterAMicrophoneWasFoundDoesNotWaitForTheProbe) {
  testing::ScopedMemoryLog log;
  HeldProbe probe;
  auto audio = makePortAudioSystem(probe.program());
  auto permissions = makeLinuxPermissions(audio);

  probe.answer("1");
  EXPECT_FALSE(audio->canCapture());
  EXPECT_EQ(probe.starts(), 1u);
  probe.answer("0");
  EXPECT_EQ(permissions->microphoneStatusForRecording(), AuthorizationStatus::authorized);
  EXPECT_EQ(probe.starts(), 2u);

  probe.hold();
  EXPECT_EQ(permissions->microphoneStatusForRecording(), AuthorizationStatus::authorized);
  EXPECT_TRUE(audio->canCaptureForRecording());
  EXPECT_EQ(probe.starts(), 2u);
  EXPECT_FALSE(Runtime::shared().running());
}

// The recording's start is the look: a capture that does not start is counted, and the press
// after it looks again, so a microphone connected meanwhile is found without a restart.
TEST(PortAudioSystem, AFailedCaptureStartMakesTheNextPressLookAgain) {
  vq::test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  testing::ScopedMemoryLog log;
  HeldProbe probe;
  auto audio = makePortAudioSystem(probe.program());
  probe.answer("0");
  ASSERT_TRUE(audio->canCapture());
  ASSERT_EQ(probe.starts(), 1u);

  auto engine = audio->makeEngine();
  engine->installTap(1024, [](const AudioBuffer&) {});
  if (!engine->start()) GTEST_SKIP() << "the default input of this machine works";
  engine.reset();
  EXPECT_EQ(audio->captureStartFailures(), 1u);

  probe.answer("1");
  EXPECT_FALSE(audio->canCaptureForRecording());
  EXPECT_EQ(probe.starts(), 2u);
  probe.answer("0");
  EXPECT_TRUE(audio->canCaptureForRecording());
  EXPECT_EQ(probe.starts(), 3u);
  EXPECT_EQ(audio->captureStartFailures(), 1u);
}

}  // namespace
}  // namespace vqapp
