// The machine's PortAudio, with a microphone that appears while the program runs: a capture
// device defined in the user's ALSA configuration (~/.asoundrc under a home of the test's own),
// which ALSA reads whenever PortAudio reads the devices. On a machine whose default input works
// already there is nothing to find, and the test says so.

#include <gtest/gtest.h>

#include <cstdlib>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/audio.hpp"
#include "Vocalquill/Platform/permissions.hpp"
#include "tests/support/temp_dir.hpp"

namespace vqapp {
namespace {

constexpr const char* kMicrophone = "vocalquill_test_microphone";

TEST(PortAudioSystem, AMicrophoneConnectedAfterTheFirstLookIsFoundWhenNoCaptureRuns) {
  vq::test::TempDir home;
  // Before PortAudio's first look, which is this process's first.
  setenv("HOME", home.path().c_str(), 1);
  auto audio = makePortAudioSystem();
  auto permissions = makeLinuxPermissions(audio);
  if (audio->canCapture()) GTEST_SKIP() << "the default input of this machine works already";
  EXPECT_EQ(permissions->microphoneStatus(), AuthorizationStatus::denied);
  const auto before = audio->inputDevices();

  home.write(".asoundrc", std::string("pcm.") + kMicrophone + " { type null }\n");
  {
    // While a capture engine exists its device list stays as it is: reading it again would
    // close the engine's stream.
    auto engine = audio->makeEngine();
    EXPECT_FALSE(audio->canCapture());
    EXPECT_EQ(audio->inputDevices().size(), before.size());
  }
  EXPECT_EQ(permissions->microphoneStatus(), AuthorizationStatus::authorized);
  const auto after = audio->inputDevices();
  EXPECT_EQ(after.size(), before.size() + 1);
  ASSERT_TRUE(audio->defaultInputDevice());
  EXPECT_EQ(audio->defaultInputDevice()->name, kMicrophone);

  // A capture from it starts; while it runs, the microphone counts as there.
  auto engine = audio->makeEngine();
  EXPECT_GT(engine->inputFormat().channelCount, 0u);
  ASSERT_EQ(engine->start(), std::nullopt);
  EXPECT_TRUE(audio->canCapture());
  engine->stop();
}

}  // namespace
}  // namespace vqapp
