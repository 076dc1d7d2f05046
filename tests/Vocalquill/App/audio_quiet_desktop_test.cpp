// The real `vocalquill` program with the machine's own audio (PortAudio over ALSA and JACK, the
// ALSA plugins installed, no sound server), started as `make run` starts it: on a desktop of the
// test's own, and without any display. The audio libraries' probing reaches the log store, never
// the terminal; the program at rest holds none of their plugins; and a microphone defined in the
// user's ALSA configuration while the program runs is found without a restart.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// Last: it brings the X11 headers, whose macros (None, Bool, Status) clash with the ones above.
#include "tests/Vocalquill/App/app_on_desktop.hpp"

namespace {

namespace fs = std::filesystem;
using vq::test::AccessibleDesktop;
using vq::test::App;
using vq::test::ChildProcess;
using vq::test::eventually;
using vq::test::readText;
using vq::test::ScreenReader;

constexpr std::string_view kNoInputDevice = "No input device found";

// What ALSA, JACK and PortAudio print when left to themselves.
constexpr std::array<std::string_view, 8> kAudioLibraryMarks = {
    "ALSA", "alsa", "JACK", "Jack", "jack", "pcm", "PortAudio", "snd_"};

std::string audioLibraryLines(const std::string& text) {
  std::string found;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    for (auto mark : kAudioLibraryMarks) {
      if (line.find(mark) != std::string_view::npos) {
        found.append(line).append("\n");
        break;
      }
    }
    at = end + 1;
  }
  return found;
}

// Libraries a resting program has no use for: the audio libraries' plugins and the codecs they
// bring, and the libraries loaded at their first use (audio, HTTP, digests, zip).
constexpr std::array<std::string_view, 8> kNotAtRest = {
    "libasound_module", "libavcodec", "libportaudio", "libasound.so", "libjack",
    "libcurl",          "libcrypto.so", "libzip"};

// Those the process has loaded now.
std::string loadedButNotNeeded(pid_t pid) {
  std::string found;
  const std::string maps = readText("/proc/" + std::to_string(pid) + "/maps");
  for (std::size_t at = 0; at < maps.size();) {
    const auto end = std::min(maps.find('\n', at), maps.size());
    const std::string line = maps.substr(at, end - at);
    for (auto name : kNotAtRest) {
      if (line.find(name) != std::string::npos) {
        found += line + "\n";
        break;
      }
    }
    at = end + 1;
  }
  return found;
}

class AudioOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
  }

  std::string storeLog() const { return readText(home / "state" / "Vocalquill" / "vocalquill.log"); }

  AccessibleDesktop desktop;
  vq::test::TempDir home;
  ScreenReader reader{desktop};
};

TEST_F(AudioOnDesktop, TheAudioLibrariesStayOffTheTerminalAndALaterMicrophoneIsFound) {
  ASSERT_TRUE(desktop.startAccessibilityService(true));
  ASSERT_TRUE(desktop.startWindowManager());
  App app(desktop, home);
  // The machine's own audio, not a recorded clip.
  app.setEnvironment("VOCALQUILL_AUDIO_CLIP", "");
  app.start();
  if (app.count("Microphone: true") > 0) GTEST_SKIP() << "this machine has a microphone already";
  ASSERT_EQ(app.count("Microphone: false"), 1) << app.log();

  ASSERT_TRUE(eventually([&] { return reader.press("Settings…"); })) << app.log();
  ASSERT_TRUE(eventually([&] { return reader.press("Permissions"); }));
  ASSERT_TRUE(eventually([&] { return reader.shows(std::string(kNoInputDevice)); }))
      << app.log();
  // At rest, after two looks at the devices, none of the audio libraries (nor their plugins)
  // is in the program, nor any other library it loads only when it needs it.
  EXPECT_EQ(loadedButNotNeeded(app.pid()), "");

  // A microphone appears: a capture device in the user's ALSA configuration.
  std::ofstream(home / ".asoundrc") << "pcm.vocalquill_test_microphone { type null }\n";
  ASSERT_TRUE(reader.press("General"));
  ASSERT_TRUE(reader.press("Permissions"));
  ASSERT_TRUE(eventually([&] { return reader.shows("Granted"); })) << app.log();
  EXPECT_FALSE(reader.shows(std::string(kNoInputDevice)));

  // The terminal holds the program's own lines only; the libraries' lines are in the store, at
  // debug level.
  EXPECT_EQ(audioLibraryLines(app.log()), "") << app.log();
  EXPECT_NE(storeLog().find("[speech] debug: ALSA"), std::string::npos) << storeLog();
}

// `make run` where there is no display: the program says at once that it runs offscreen with no
// window, and nothing of the audio libraries follows.
TEST(AudioOffscreen, WithoutADisplayTheTerminalSaysSoAndStaysQuiet) {
  vq::test::TempDir home;
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
  const std::vector<std::string> env = {
      "HOME=" + home.path().string(),
      "PATH=/usr/bin:/bin",
      "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_STATE_HOME=" + (home / "state").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "QT_QPA_PLATFORM=offscreen",
  };
  const auto errors = home / "stderr.txt";
  ChildProcess app({VQ_APP_BINARY}, env, ChildProcess::Output{{}, errors.string()});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(eventually([&] {
    return readText(errors).find("Session started, API key:") != std::string::npos;
  })) << readText(errors);
  const std::string text = readText(errors);
  EXPECT_NE(text.find("Vocalquill runs offscreen, with no window: no display was found"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Microphone: "), std::string::npos) << text;
  EXPECT_EQ(audioLibraryLines(text), "") << text;
}

}  // namespace
