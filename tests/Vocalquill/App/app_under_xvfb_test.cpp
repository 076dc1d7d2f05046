// The real `vocalquill` program on a desktop of the test's own (tests/support/accessible_desktop):
// an Xvfb display with a window manager, a system tray where the test asks for one, a private
// session bus with the desktop's accessibility service, fresh XDG folders, and a recorded clip in
// place of the microphone. The right Super key is pressed through XTest (as xdotool does); what
// the windows say is read over the accessibility bus, as a screen reader would, and what the
// screen shows is checked in the display's own pixels. Every wait is for something to happen,
// never a measure of how fast it happens.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "tests/support/file_server.hpp"
// Last: it brings the X11 headers, whose macros (None, Bool, Status) clash with the ones above.
#include "tests/Vocalquill/App/app_on_desktop.hpp"

namespace {

namespace fs = std::filesystem;
using vq::test::AccessibleDesktop;
using vq::test::App;
using vq::test::checkGreen;
using vq::test::contrast;
using vq::test::eventually;
using vq::test::isMenuBarWindow;
using vq::test::isOverlay;
using vq::test::isTrayIcon;
using vq::test::Picture;
using vq::test::readText;
using vq::test::recordingRed;
using vq::test::Rgb;
using vq::test::runProgram;
using vq::test::Screen;
using vq::test::ScreenReader;

constexpr const char* kNoModelRefusal = "未錄音：無語音模型";
constexpr const char* kLoadFailedRefusal = "未錄音：模型載入失敗";
constexpr const char* kMissingModelNotice =
    "Local ASR model not installed. Open Settings → STT Engine to download.";

class AppUnderXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
  }

  // The desktop's accessibility service with its switch as given, a window manager, and a tray
  // when asked for.
  void bringUp(bool accessibilityOn, bool tray = false) {
    ASSERT_TRUE(desktop.startAccessibilityService(accessibilityOn));
    ASSERT_TRUE(desktop.startWindowManager());
    if (tray) {
      ASSERT_TRUE(desktop.startTray());
    }
  }

  // Holds right Super until the overlay says `refusal`, checking all the while that it never
  // shows the recording dot; then lets go.
  void holdUntilRefused(App& app, const char* refusal) {
    app.keys({"keydown", "Super_R"});
    int redPixels = 0;
    const bool refused = eventually([&] {
      if (auto overlay = screen.window(isOverlay))
        redPixels += screen.grab(*overlay).count(recordingRed);
      return reader.shows(refusal);
    });
    app.keys({"keyup", "Super_R"});
    ASSERT_TRUE(refused) << app.log();
    EXPECT_EQ(redPixels, 0) << "the overlay showed the recording dot";
  }

  // Declared first, so that the programs stop before their desktop does.
  AccessibleDesktop desktop;
  vq::test::TempDir home;
  ScreenReader reader{desktop};
  Screen screen{desktop};
};

// A new user's first press, with a window manager and a tray: answered at once in the overlay
// (never a recording), and the menu-bar window says what is missing instead of "Ready". With that
// window open, which holds the keyboard grab, the key is still heard.
TEST_F(AppUnderXvfb, AFreshInstallAnswersEveryPressWhereTheUserLooks) {
  bringUp(true, /*tray=*/true);
  App app(desktop, home);
  app.start();
  EXPECT_EQ(app.count("Event tap active"), 1);
  EXPECT_EQ(app.count("System tray unavailable"), 0) << app.log();

  // The icon in the tray, found on the light panel.
  std::optional<Screen::Box> icon;
  ASSERT_TRUE(eventually([&] { return (icon = screen.window(isTrayIcon)).has_value(); }))
      << app.log();
  const Rgb panel{(AccessibleDesktop::kTrayPanel >> 16) & 0xFF,
                  (AccessibleDesktop::kTrayPanel >> 8) & 0xFF,
                  AccessibleDesktop::kTrayPanel & 0xFF};
  const Picture iconPicture = screen.grab(*icon);
  EXPECT_GE(iconPicture.count([&](const Rgb& p) { return contrast(p, panel) >= 3.0; }),
            icon->width * icon->height / 8);

  // The press changes the screen: the overlay, refused, never recording.
  const Picture before = screen.grabAll();
  holdUntilRefused(app, kNoModelRefusal);
  const Picture during = screen.grabAll();
  int changed = 0;
  for (std::size_t i = 0; i < before.pixels.size() && i < during.pixels.size(); ++i) {
    const auto& a = before.pixels[i];
    const auto& b = during.pixels[i];
    if (a.r != b.r || a.g != b.g || a.b != b.b) ++changed;
  }
  EXPECT_GT(changed, 1000) << "the press left the screen as it was";
  EXPECT_EQ(app.count("startStreaming"), 0);

  // The menu-bar window from the tray icon: no green check mark anywhere in it. (A popup is not
  // on the accessibility bus; its words are read in the test without a tray below.)
  app.keys({"mousemove", std::to_string(icon->x + icon->width / 2),
            std::to_string(icon->y + icon->height / 2), "click", "1"});
  std::optional<Screen::Box> menu;
  ASSERT_TRUE(eventually([&] { return (menu = screen.window(isMenuBarWindow)).has_value(); }));
  EXPECT_EQ(screen.grab(*menu).count(checkGreen), 0) << "a green check mark in the window";

  // Open, it holds the keyboard grab; the key is heard all the same.
  ASSERT_TRUE(eventually([&] { return screen.keyboardGrabbedElsewhere(); }));
  ASSERT_TRUE(eventually([&] { return !reader.shows(kNoModelRefusal); }));
  holdUntilRefused(app, kNoModelRefusal);
  EXPECT_EQ(app.count("→ holdStart"), 2);
  EXPECT_EQ(app.count("dictation not started — no speech engine can run"), 2);
}

// Where there is no tray the menu-bar window stands open; it names what is missing and says
// "Ready" nowhere.
TEST_F(AppUnderXvfb, WithoutATrayTheMenuBarWindowNamesTheMissingModel) {
  bringUp(true);
  App app(desktop, home);
  app.start();
  EXPECT_EQ(app.count("System tray unavailable"), 1);
  ASSERT_TRUE(eventually([&] { return reader.shows("Speech model not installed"); })) << app.log();
  EXPECT_TRUE(reader.shows("Not ready to dictate"));
  EXPECT_TRUE(reader.shows(kMissingModelNotice));
  EXPECT_FALSE(reader.showsStartingWith("Ready"));
  std::optional<Screen::Box> menu;
  ASSERT_TRUE(eventually([&] { return (menu = screen.window(isMenuBarWindow)).has_value(); }));
  EXPECT_EQ(screen.grab(*menu).count(checkGreen), 0) << "a green check mark in the window";
}

// A Fun-ASR archive made here, served on the loopback address with its digest configured: pressed
// Download installs it, and the next press uses it; its files are not a model, so the press is
// refused with the loader's reason, not "not installed". Deleted, the next press says "not
// installed" again.
TEST_F(AppUnderXvfb, ADownloadedModelServesTheNextPressAndADeletedOneIsNotInstalled) {
  if (fs::space(home.path()).available < 3ull * 1024 * 1024 * 1024) {
    GTEST_SKIP() << "less than the 2560 MB of free space the download asks for";
  }
  bringUp(true);

  // The archive: the model's files, of random bytes.
  vq::test::TempDir scratch;
  const std::string top = "sherpa-onnx-funasr-nano-int8-2025-12-30";
  std::mt19937 random(7);
  for (const char* file : {"encoder_adaptor.int8.onnx", "llm.int8.onnx", "embedding.int8.onnx"}) {
    std::string bytes(4096, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    scratch.write("src/" + top + "/" + file, bytes);
  }
  scratch.write("src/" + top + "/Qwen3-0.6B/tokenizer.json", "{}");
  const auto archive = scratch / "model.tar.bz2";
  ASSERT_TRUE(runProgram({"tar", "-cjf", archive.string(), "-C", (scratch / "src").string(), top},
                         {"PATH=/usr/bin:/bin"}));
  const auto digest = runProgram({"sha256sum", archive.string()}, {"PATH=/usr/bin:/bin"});
  ASSERT_TRUE(digest && digest->size() > 64);
  vq::test::FileServer server;
  server.serve("/release/" + top + ".tar.bz2", readText(archive));

  App app(desktop, home,
          R"({"sttProvider":"FunASR","modelReleaseLocation":")" + server.url("/release") +
              R"(","sherpaArchiveSha256":{"fun-asr-nano-2512":")" + digest->substr(0, 64) +
              R"("}})");
  // The voice-activity model in place, so that nothing else is fetched.
  fs::create_directories(app.modelsFolder());
  fs::copy_file(VQ_SILERO_MODEL, app.modelsFolder() / "silero_vad.onnx");
  app.start();

  // Settings → General → Download, as the user does.
  ASSERT_TRUE(eventually([&] { return reader.press("Settings…"); }));
  ASSERT_TRUE(eventually([&] { return reader.press("Download"); })) << app.log();
  ASSERT_TRUE(eventually([&] { return reader.shows("● Ready"); })) << app.log();
  EXPECT_EQ(server.hits("/release/" + top + ".tar.bz2"), 1);

  holdUntilRefused(app, kLoadFailedRefusal);
  EXPECT_EQ(app.count("Using sherpa-onnx provider=FunASR"), 1) << app.log();
  // (Loaded twice: at the rebuild, and again by the dictation's start.)
  EXPECT_GE(app.count("speech model fun-asr-nano-2512 failed to load:"), 1) << app.log();
  EXPECT_TRUE(reader.showsStartingWith("Fun-ASR Nano-2512 (int8) failed to load: "));
  EXPECT_FALSE(reader.shows(kMissingModelNotice));
  // The General tab shows it failed, with the way out.
  ASSERT_TRUE(eventually([&] { return reader.showsStartingWith("⚠ Failed to load: "); }));

  ASSERT_TRUE(reader.press("Delete"));
  ASSERT_TRUE(eventually([&] { return reader.press("Delete 1024 MB"); })) << app.log();
  ASSERT_TRUE(eventually([&] { return reader.shows("○ Not installed"); })) << app.log();
  EXPECT_FALSE(fs::exists(app.modelsFolder() / "fun-asr-nano-2512"));

  ASSERT_TRUE(eventually([&] { return !reader.shows(kLoadFailedRefusal); }));
  holdUntilRefused(app, kNoModelRefusal);
  EXPECT_TRUE(reader.shows(kMissingModelNotice));
}

// Scrolling the General tab with the wheel, over its combo boxes and sliders, changes nothing.
TEST_F(AppUnderXvfb, TheWheelOverTheGeneralTabChangesNoSetting) {
  bringUp(true);
  App app(desktop, home);
  app.start();
  ASSERT_TRUE(eventually([&] { return reader.press("Settings…"); }));
  ASSERT_TRUE(eventually([&] { return reader.press("Advanced VAD Settings"); }));
  ASSERT_TRUE(eventually([&] { return reader.shows("Threshold"); }));
  std::optional<Screen::Box> settings;
  ASSERT_TRUE(eventually([&] {
    return (settings = screen.window([](const Screen::Box& b) { return b.width == 480; }))
        .has_value();
  }));
  const std::string before = readText(app.settingsFile());

  // Down the right-hand column, where the controls are, a few notches each way at each place.
  for (int y = settings->y + 80; y < settings->y + settings->height - 20; y += 30) {
    app.keys({"mousemove", std::to_string(settings->x + 330), std::to_string(y), "click",
              "--repeat", "3", "5", "click", "--repeat", "2", "4"});
  }
  // The tab is switched after the wheel, through the same display: once that is seen, the wheel
  // has been handled.
  ASSERT_TRUE(reader.press("Permissions"));
  ASSERT_TRUE(eventually([&] { return reader.shows("Speech Recognition"); }));
  EXPECT_EQ(readText(app.settingsFile()), before);
}

// The desktop's accessibility switch is the user's: off at start, it stays off through the start
// and a settings change, and the Permissions tab's button turns it on.
TEST_F(AppUnderXvfb, TheAccessibilitySwitchTurnsOnlyWhenTheUserAsks) {
  bringUp(false);
  App app(desktop, home);
  app.start();
  EXPECT_EQ(desktop.accessibilityEnabled(), std::optional<bool>(false));
  ASSERT_TRUE(eventually(
      [&] { return reader.showsStartingWith("Select-and-polish needs accessibility"); }));

  // A settings change: another engine, picked from the engine list with the keyboard.
  ASSERT_TRUE(eventually([&] { return reader.press("Settings…"); }));
  ASSERT_TRUE(eventually([&] { return reader.openFirstComboBox(); }));
  app.keys({"key", "Down", "Return"});
  ASSERT_TRUE(eventually([&] { return app.count("Event tap active") == 2; })) << app.log();
  EXPECT_NE(readText(app.settingsFile()).find(R"("sttProvider": "FunASR")"), std::string::npos)
      << readText(app.settingsFile());
  EXPECT_EQ(desktop.accessibilityEnabled(), std::optional<bool>(false));

  ASSERT_TRUE(reader.press("Permissions"));
  ASSERT_TRUE(eventually([&] { return reader.press("Turn On"); }));
  ASSERT_TRUE(eventually([&] { return desktop.accessibilityEnabled() == std::optional(true); }));
  EXPECT_EQ(app.count("permissions: asked the accessibility bus to enable accessibility: enabled"),
            1);
  EXPECT_TRUE(eventually(
      [&] { return !reader.showsStartingWith("Select-and-polish needs accessibility"); }));
}

}  // namespace
