// The real `vocalquill` program on a desktop of the test's own (tests/support/accessible_desktop):
// an Xvfb display with a window manager, a system tray where the test asks for one, a private
// session bus with the desktop's accessibility service, fresh XDG folders, and a recorded clip in
// place of the microphone. The right Super key is pressed through XTest (as xdotool does); what
// the windows say is read over the accessibility bus, as a screen reader would, and what the
// screen shows is checked in the display's own pixels. Every wait is for something to happen,
// never a measure of how fast it happens.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>

#include "Vocalquill/Engines/model_folder_check.hpp"
#include "Vocalquill/Engines/sherpa_onnx_download_manager.hpp"
#include "tests/support/file_server.hpp"
// Last: it brings the X11 headers, whose macros (None, Bool, Status) clash with the ones above.
#include "tests/Vocalquill/App/app_on_desktop.hpp"

namespace {

namespace fs = std::filesystem;
namespace limits = vq::test::limits;
using vq::test::AccessibleDesktop;
using vq::test::App;
using vq::test::checkGreen;
using vq::test::contrast;
using vq::test::eventually;
using vq::test::isMenuBarWindow;
using vq::test::isOverlay;
using vq::test::isSettingsWindow;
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

  // Clicks `button` on the middle of the tray icon (found again each time, into `icon`) until
  // `opened` holds; whether it did. Right after a window of the program was minimised, on a
  // loaded machine, Qt now and then shows the popup and closes it at once (up to one click in
  // ten here); the user clicks again, and so does this, twice at most, saying what was on screen.
  bool clickTrayIconUntil(App& app, std::optional<Screen::Box>& icon, const char* button,
                          const std::function<bool()>& opened) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      if (!eventually([&] { return (icon = screen.window(isTrayIcon)).has_value(); })) {
        return false;
      }
      app.keys({"mousemove", std::to_string(icon->x + icon->width / 2),
                std::to_string(icon->y + icon->height / 2), "click", button});
      if (eventually(opened, limits::kReaction)) return true;
      std::cout << "Click " << attempt << " on the tray icon opened nothing; windows:";
      for (const auto& box : screen.programWindows()) {
        std::cout << " " << box.id << "@" << box.x << "," << box.y << "+" << box.width << "x"
                  << box.height;
      }
      std::cout << std::endl;
    }
    return false;
  }

  // What the user saw, for a failure's message: the texts on screen now, then the log.
  std::string seen(const App& app) {
    std::string text = "\n--- on screen ---\n";
    for (const auto& label : reader.labels()) text += label + "\n";
    return text + "--- log ---\n" + app.log();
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
    ASSERT_TRUE(refused) << seen(app);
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
  std::optional<Screen::Box> menu;
  ASSERT_TRUE(clickTrayIconUntil(app, icon, "1", [&] {
    return (menu = screen.window(isMenuBarWindow)).has_value() && screen.keyboardGrabbedElsewhere();
  }));
  EXPECT_EQ(screen.grab(*menu).count(checkGreen), 0) << "a green check mark in the window";

  // Open, it holds the keyboard grab; the key is heard all the same.
  ASSERT_TRUE(eventually([&] { return screen.keyboardGrabbedElsewhere(); }));
  ASSERT_TRUE(eventually([&] { return !reader.shows(kNoModelRefusal); }));
  holdUntilRefused(app, kNoModelRefusal);
  EXPECT_EQ(app.count("→ holdStart"), 2);
  EXPECT_EQ(app.count("dictation not started — the chosen engine's speech model is not installed"),
            2);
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

// A Fun-ASR archive made here, served on the loopback address with its digest configured, as is
// the voice-activity model: pressed Download installs it, and two presses at once as it loads
// fetch the voice-activity model once. Its files are random bytes, which the tab and the
// menu-bar window say in the user's words while the loader's text goes to the log; with a file
// of its tokenizer removed by hand, the next press names that file. Deleted, the model is "not
// installed" at once, before any press.
TEST_F(AppUnderXvfb, ADownloadedModelServesTheNextPressAndADeletedOneIsNotInstalled) {
  if (fs::space(home.path()).available < 3ull * 1024 * 1024 * 1024) {
    GTEST_SKIP() << "less than the 2560 MB of free space the download asks for";
  }
  bringUp(true);

  // The archive: every file the loader reads, of random bytes.
  vq::test::TempDir scratch;
  const std::string top = "sherpa-onnx-funasr-nano-int8-2025-12-30";
  std::mt19937 random(7);
  for (auto file : vqapp::requiredModelFiles(vqapp::SherpaONNXModel::funASR_Nano_2512)) {
    std::string bytes(4096, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    scratch.write("src/" + top + "/" + std::string(file), bytes);
  }
  const auto archive = scratch / "model.tar.bz2";
  ASSERT_TRUE(runProgram({"tar", "-cjf", archive.string(), "-C", (scratch / "src").string(), top},
                         {"PATH=/usr/bin:/bin"}));
  const auto digest = runProgram({"sha256sum", archive.string()}, {"PATH=/usr/bin:/bin"});
  ASSERT_TRUE(digest && digest->size() > 64);
  vq::test::FileServer server;
  server.serve("/release/" + top + ".tar.bz2", readText(archive));
  server.serve("/release/silero_vad_v5.onnx", readText(VQ_SILERO_MODEL));

  App app(desktop, home,
          R"({"sttProvider":"FunASR","modelReleaseLocation":")" + server.url("/release") +
              R"(","sherpaArchiveSha256":{"fun-asr-nano-2512":")" + digest->substr(0, 64) +
              R"("}})");
  app.start();

  // Settings → General → Download, as the user does. The wait outlasts the application's own
  // limits: a transfer that stalls, then a listing and an unpacking that hang.
  using Manager = vqapp::SherpaONNXDownloadManager;
  const auto installLimit = Manager::kNoProgressTimeout +
                            2 * Manager::unpackTimeLimit(fs::file_size(archive)) +
                            std::chrono::seconds(30);
  ASSERT_TRUE(eventually([&] { return reader.press("Settings…"); })) << seen(app);
  ASSERT_TRUE(eventually([&] { return reader.press("Download"); })) << seen(app);
  ASSERT_TRUE(eventually(
      [&] {
        return app.count("sherpa download complete") + app.count("sherpa download failed") > 0;
      },
      std::chrono::duration_cast<std::chrono::seconds>(installLimit)))
      << seen(app);
  ASSERT_EQ(app.count("sherpa download complete model=fun-asr-nano-2512"), 1) << seen(app);
  EXPECT_EQ(server.hits("/release/" + top + ".tar.bz2"), 1);
  for (const char* step : {"sherpa download transfer done", "sherpa download digest ok",
                           "sherpa unpacking started", "sherpa unpacking done"}) {
    EXPECT_EQ(app.count(step), 1) << step;
  }

  // Two presses at once while the new model loads: one voice-activity download, and no load
  // without voice activity.
  app.keys({"keydown", "Super_R", "keyup", "Super_R", "keydown", "Super_R", "keyup", "Super_R"});
  // The text names the log the program writes: under its own home's state folder.
  ASSERT_TRUE(fs::exists(home / "state" / "Vocalquill" / "vocalquill.log"));
  const std::string unusable = vqapp::modelFilesUnusable("~/state/Vocalquill/vocalquill.log");
  ASSERT_TRUE(eventually([&] { return reader.shows("⚠ Failed to load: " + unusable); }))
      << seen(app);
  ASSERT_TRUE(eventually([&] {
    return reader.shows("Fun-ASR Nano-2512 (int8) failed to load: " + unusable +
                        ". Delete it in Settings → General and download it again.");
  })) << seen(app);
  EXPECT_EQ(app.count("Using sherpa-onnx provider=FunASR"), 1) << seen(app);
  EXPECT_EQ(server.hits("/release/silero_vad_v5.onnx"), 1);
  EXPECT_EQ(app.count("Silero VAD model downloaded ok"), 1) << seen(app);
  EXPECT_EQ(app.count("VAD disabled"), 0) << seen(app);
  EXPECT_GE(app.count("sherpa preload failed: model load failed: sherpa-onnx "), 1) << seen(app);

  // A file of its tokenizer removed by hand: the next press names it, in the tab and in the
  // menu-bar window (no tray: it stands open).
  const std::string missing = "Qwen3-0.6B/vocab.json";
  fs::remove(app.modelsFolder() / "fun-asr-nano-2512" / missing);
  ASSERT_TRUE(eventually([&] { return !reader.shows(kLoadFailedRefusal); }));
  holdUntilRefused(app, kLoadFailedRefusal);
  const std::string reason = missing + " is missing from its folder";
  ASSERT_TRUE(eventually([&] { return reader.shows("⚠ Failed to load: " + reason); })) << seen(app);
  ASSERT_TRUE(eventually([&] {
    return reader.shows("Fun-ASR Nano-2512 (int8) failed to load: " + reason +
                        ". Delete it in Settings → General and download it again.");
  })) << seen(app);

  // Deleted from the tab: "not installed" at once in the menu-bar window, then at the press.
  ASSERT_TRUE(reader.press("Delete"));
  ASSERT_TRUE(eventually([&] { return reader.press("Delete 1024 MB"); })) << seen(app);
  ASSERT_TRUE(eventually([&] { return reader.shows("○ Not installed"); })) << seen(app);
  EXPECT_FALSE(fs::exists(app.modelsFolder() / "fun-asr-nano-2512"));
  ASSERT_TRUE(eventually([&] { return reader.shows(kMissingModelNotice); })) << seen(app);
  EXPECT_FALSE(reader.showsStartingWith("Fun-ASR Nano-2512 (int8) failed to load")) << seen(app);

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

// A settings file that does not parse, as a hand edit leaves it: the program starts on the
// defaults and says so where the user looks (the menu-bar window, standing open without a tray,
// and the settings window), the log says so, the file's bytes are kept aside, and a change of a
// setting afterwards writes a new file and leaves them alone.
TEST_F(AppUnderXvfb, ASettingsFileThatDoesNotParseIsKeptAndSaid) {
  bringUp(true);
  const struct {
    const char* name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"a stray byte", "{\n  \"provider\": \"claude\",\n  \"model\": \"claude-sonnet-4-5\"`\n}\n",
       "line 3, column 31: invalid literal; expected '}'"},
      {"a trailing comma",
       "{\n  \"provider\": \"claude\",\n  \"customTerms\": [\"Vocalquill\"],\n}\n",
       "line 4, column 1: unexpected '}'; expected string literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vq::test::TempDir caseHome;
    App app(desktop, caseHome, c.bytes);
    app.start();
    const std::string said = "settings.json could not be read (" + c.reason + "), so Vocalquill";
    ASSERT_TRUE(eventually([&] { return reader.showsStartingWith(said); })) << app.log();
    EXPECT_EQ(app.count("settings.json could not be read (" + c.reason + "); kept as "), 1)
        << app.log();

    // The bytes, aside; nothing in the file's place until a setting changes.
    const fs::path folder = app.settingsFile().parent_path();
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("settings.json.unreadable-")) {
        kept.push_back(entry.path());
      }
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readText(kept[0]), c.bytes);
    EXPECT_FALSE(fs::exists(app.settingsFile()));
    EXPECT_TRUE(reader.showsStartingWith(said)) << "the notice went by itself";

    // The settings window says it above the tabs; a change there is stored in a new file.
    ASSERT_TRUE(eventually([&] { return reader.press("Settings…"); }));
    ASSERT_TRUE(eventually([&] { return reader.showsStartingWith("⚠ " + said); }));
    ASSERT_TRUE(eventually([&] { return reader.openFirstComboBox(); }));
    app.keys({"key", "Down", "Return"});
    ASSERT_TRUE(eventually([&] {
      return readText(app.settingsFile()).find(R"("sttProvider": "FunASR")") != std::string::npos;
    })) << app.log();
    EXPECT_EQ(readText(kept[0]), c.bytes);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 2u);
  }
}

// "Settings…" chosen again while the settings window is open (it was minimised meanwhile), from
// the menu-bar window's button and with its Ctrl+: the one window comes forward, active, on the tab
// the user was on, with the key typed into it and not saved. Once closed, the next one starts
// over with nothing typed.
TEST_F(AppUnderXvfb, SettingsChosenAgainBringsTheOpenWindowForwardWithTheKeyStillTyped) {
  bringUp(true);
  App app(desktop, home);
  app.start();
  ASSERT_TRUE(eventually([&] { return reader.press("Settings…"); }));
  ASSERT_TRUE(eventually([&] { return app.count("Settings window opened") == 1; })) << app.log();
  ASSERT_TRUE(eventually([&] { return reader.press("AI Provider"); }));
  ASSERT_TRUE(eventually([&] { return reader.focusPasswordField(); })) << seen(app);
  app.keys({"type", "typed-key-CANARY-71f0"});
  ASSERT_TRUE(eventually([&] { return reader.enabled("Save & Verify"); })) << seen(app);
  std::optional<Screen::Box> settings;
  ASSERT_TRUE(eventually([&] { return (settings = screen.window(isSettingsWindow)).has_value(); }));
  std::optional<Screen::Box> menu;
  ASSERT_TRUE(eventually([&] { return (menu = screen.window(isMenuBarWindow)).has_value(); }));

  auto activeWindow = [&] {
    return runProgram({"xdotool", "getactivewindow"}, app.environment()).value_or("");
  };
  const std::string settingsId = std::to_string(settings->id);
  const struct {
    const char* how;
    std::vector<std::string> keys;  // none: the button, as a screen reader presses it
  } ways[] = {
      {"the menu-bar window's button", {}},
      {"Ctrl+, in the menu-bar window",
       {"windowactivate", "--sync", std::to_string(menu->id), "key", "ctrl+comma"}},
  };
  int forward = 0;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    app.keys({"windowminimize", "--sync", settingsId});
    ASSERT_TRUE(eventually([&] { return !screen.window(isSettingsWindow); }));
    if (way.keys.empty()) {
      ASSERT_TRUE(reader.press("Settings…"));
    } else {
      app.keys(way.keys);
    }
    ++forward;
    ASSERT_TRUE(eventually([&] { return app.count("Settings window brought forward") == forward; }))
        << app.log();
    ASSERT_TRUE(eventually([&] { return screen.window(isSettingsWindow).has_value(); }));
    EXPECT_TRUE(eventually([&] { return activeWindow().find(settingsId) == 0; })) << activeWindow();
    int shown = 0;
    for (const auto& box : screen.programWindows()) shown += isSettingsWindow(box) ? 1 : 0;
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(eventually([&] { return reader.shows("No API key configured"); })) << seen(app);
    EXPECT_TRUE(eventually([&] { return reader.enabled("Save & Verify"); })) << seen(app);
  }
  EXPECT_EQ(app.count("Settings window opened"), 1);
  EXPECT_EQ(app.log().find("CANARY"), std::string::npos);

  // Closed, it is gone: the next one starts on its first tab, with nothing typed.
  screen.close(*screen.window(isSettingsWindow));
  ASSERT_TRUE(eventually([&] { return !screen.window(isSettingsWindow); }));
  ASSERT_TRUE(reader.press("Settings…"));
  ASSERT_TRUE(eventually([&] { return app.count("Settings window opened") == 2; })) << app.log();
  ASSERT_TRUE(eventually([&] { return reader.press("AI Provider"); }));
  ASSERT_TRUE(eventually([&] { return reader.shows("No API key configured"); }));
  EXPECT_FALSE(reader.enabled("Save & Verify"));
}

// The same from the tray icon's menu: "Settings…" there opens the window, and chosen again once
// it was minimised, brings it back as it was.
TEST_F(AppUnderXvfb, SettingsFromTheTrayMenuBringsTheOpenWindowBack) {
  bringUp(true, /*tray=*/true);
  App app(desktop, home);
  app.start();
  std::optional<Screen::Box> icon;
  ASSERT_TRUE(eventually([&] { return (icon = screen.window(isTrayIcon)).has_value(); }))
      << app.log();
  // The menu's first entry is "Settings…". The keys go once the program's menu is on screen
  // where the click was and holds the keyboard; before, they would reach another window.
  auto chooseSettingsFromTheMenu = [&] {
    auto menuAtTheClick = [&](const Screen::Box& box) {
      const int x = icon->x + icon->width / 2, y = icon->y + icon->height / 2;
      return box.id != icon->id && box.x <= x && x <= box.x + box.width && box.y <= y &&
             y <= box.y + box.height;
    };
    ASSERT_TRUE(clickTrayIconUntil(app, icon, "3", [&] {
      return screen.window(menuAtTheClick).has_value() && screen.keyboardGrabbedElsewhere();
    })) << app.log();
    app.keys({"key", "Down", "Return"});
  };
  chooseSettingsFromTheMenu();
  ASSERT_TRUE(eventually([&] { return app.count("Settings window opened") == 1; })) << app.log();
  ASSERT_TRUE(eventually([&] { return reader.press("AI Provider"); }));
  ASSERT_TRUE(eventually([&] { return reader.focusPasswordField(); })) << seen(app);
  app.keys({"type", "typed-key-CANARY-71f0"});
  ASSERT_TRUE(eventually([&] { return reader.enabled("Save & Verify"); })) << seen(app);
  std::optional<Screen::Box> settings;
  ASSERT_TRUE(eventually([&] { return (settings = screen.window(isSettingsWindow)).has_value(); }));

  app.keys({"windowminimize", "--sync", std::to_string(settings->id)});
  ASSERT_TRUE(eventually([&] { return !screen.window(isSettingsWindow); }));
  chooseSettingsFromTheMenu();
  ASSERT_TRUE(eventually([&] { return app.count("Settings window brought forward") == 1; }))
      << app.log();
  ASSERT_TRUE(eventually([&] { return screen.window(isSettingsWindow).has_value(); }));
  EXPECT_TRUE(eventually([&] { return reader.enabled("Save & Verify"); })) << seen(app);
  EXPECT_EQ(app.count("Settings window opened"), 1);
}

// The user's repair, without quitting: a settings file with a trailing comma was moved aside at
// start; the user fixes the kept file and renames it back. It is taken up at once (the notice
// goes, the session is rebuilt with the user's terms), and a press of the key and a change of
// the engine afterwards go on top of it: the user's settings stay, plus the changes. Edited by
// hand while the program runs, valid and then broken, the file is taken up, then moved aside
// again and said, and its bytes are never written over.
TEST_F(AppUnderXvfb, ARepairedSettingsFilePutBackIsTakenUpAndNeverOverwritten) {
  bringUp(true);
  const std::string broken =
      "{\n  \"provider\": \"claude\",\n  \"customTerms\": [\"Kubernetes\"],\n"
      "  \"markdownFolderPath\": \"/srv/notes\",\n  \"sileroThreshold\": 0.7,\n}\n";
  App app(desktop, home, broken);
  app.start();
  const std::string said = "settings.json could not be read (";
  ASSERT_TRUE(eventually([&] { return reader.showsStartingWith(said); })) << seen(app);
  EXPECT_TRUE(app.count("Terms: 0 manual"));
  const fs::path folder = app.settingsFile().parent_path();
  auto keptFiles = [&] {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().filename().string().starts_with("settings.json.unreadable-")) {
        kept.push_back(entry.path());
      }
    }
    return kept;
  };
  ASSERT_EQ(keptFiles().size(), 1u);
  const fs::path kept = keptFiles()[0];
  // Kept, the notice says what to do with it.
  EXPECT_TRUE(reader.showsStartingWith(said)) << seen(app);
  bool toldWhatToDo = false;
  for (const auto& label : reader.labels()) {
    toldWhatToDo =
        toldWhatToDo || label.find("rename it back to settings.json") != std::string::npos;
  }
  EXPECT_TRUE(toldWhatToDo) << seen(app);

  // Fixed in place and renamed back, as the notice says.
  std::string fixed = broken;
  fixed.erase(fixed.rfind(','), 1);
  { std::ofstream(kept) << fixed; }
  fs::rename(kept, app.settingsFile());
  ASSERT_TRUE(eventually([&] { return !reader.showsStartingWith(said); })) << seen(app);
  ASSERT_TRUE(eventually([&] { return app.count("Terms: 1 manual") >= 1; })) << seen(app);

  // A press of the key, whose overlay stores its place, then another engine.
  holdUntilRefused(app, kNoModelRefusal);
  ASSERT_TRUE(eventually([&] {
    return readText(app.settingsFile()).find("DictationOverlayPosition") != std::string::npos;
  })) << seen(app);
  ASSERT_TRUE(eventually([&] { return reader.press("Settings…"); }));
  ASSERT_TRUE(eventually([&] { return reader.openFirstComboBox(); }));
  app.keys({"key", "Down", "Return"});
  ASSERT_TRUE(eventually([&] {
    return readText(app.settingsFile()).find(R"("sttProvider": "FunASR")") != std::string::npos;
  })) << seen(app);
  const std::string stored = readText(app.settingsFile());
  for (const char* kept : {R"("provider": "claude")", R"("customTerms": [)", R"("Kubernetes")",
                           R"("markdownFolderPath": "/srv/notes")", R"("sileroThreshold": 0.7)",
                           R"("DictationOverlayPosition")"}) {
    EXPECT_NE(stored.find(kept), std::string::npos) << kept << " lost:\n" << stored;
  }
  // The engine change rebuilt the session, with the user's terms still in it.
  ASSERT_TRUE(eventually([&] { return app.count("Terms: 1 manual") >= 2; })) << seen(app);
  EXPECT_TRUE(keptFiles().empty());

  // Edited by hand: two terms now; taken up.
  {
    std::ofstream(app.settingsFile())
        << R"({"provider": "claude", "customTerms": ["Kubernetes", "Vocalquill"]})";
  }
  ASSERT_TRUE(eventually([&] { return app.count("Terms: 2 manual") >= 1; })) << seen(app);
  // Then broken by hand: moved aside again, said again, its bytes kept whatever happens next.
  const std::string brokenAgain = R"({"provider": "claude", "customTerms": ["Kubernetes",]})";
  { std::ofstream(app.settingsFile()) << brokenAgain; }
  ASSERT_TRUE(eventually([&] { return reader.showsStartingWith(said); })) << seen(app);
  ASSERT_EQ(keptFiles().size(), 1u);
  EXPECT_EQ(readText(keptFiles()[0]), brokenAgain);
  holdUntilRefused(app, kNoModelRefusal);
  ASSERT_TRUE(eventually([&] {
    return readText(app.settingsFile()).find("DictationOverlayPosition") != std::string::npos;
  })) << seen(app);
  ASSERT_EQ(keptFiles().size(), 1u);
  EXPECT_EQ(readText(keptFiles()[0]), brokenAgain);
}

// Settings and dictionary kept with the user's dotfiles and linked in, as GNU Stow lays them out
// (relative links): a press of the key, a change of the engine and a scan of the notes are
// written to the files the links lead to, and both stay links.
TEST_F(AppUnderXvfb, LinkedSettingsAndDictionaryStayLinked) {
  bringUp(true);
  const fs::path stow = home / "dotfiles" / "vocalquill";
  const fs::path settings = stow / ".config" / "Vocalquill" / "settings.json";
  const fs::path dictionary = stow / ".local" / "share" / "Vocalquill" / "dict.json";
  const fs::path notes = home / "notes";
  fs::create_directories(settings.parent_path());
  fs::create_directories(dictionary.parent_path());
  fs::create_directories(notes);
  {
    std::ofstream(settings) << R"({"provider": "claude", "markdownFolderPath": ")" << notes.string()
                            << R"("})";
  }
  { std::ofstream(dictionary) << "{}"; }
  { std::ofstream(notes / "a.md") << "# Espresso\n# Espresso\n# Espresso\n"; }
  App app(desktop, home);
  const fs::path settingsLink = app.settingsFile();
  const fs::path dictionaryLink = home / "data" / "Vocalquill" / "dict.json";
  fs::create_directories(dictionaryLink.parent_path());
  fs::create_symlink("../../dotfiles/vocalquill/.config/Vocalquill/settings.json", settingsLink);
  fs::create_symlink("../../dotfiles/vocalquill/.local/share/Vocalquill/dict.json", dictionaryLink);
  app.start();

  holdUntilRefused(app, kNoModelRefusal);
  ASSERT_TRUE(eventually([&] {
    return readText(settings).find("DictationOverlayPosition") != std::string::npos;
  })) << seen(app);
  ASSERT_TRUE(eventually([&] { return reader.press("Settings…"); }));
  ASSERT_TRUE(eventually([&] { return reader.openFirstComboBox(); }));
  app.keys({"key", "Down", "Return"});
  ASSERT_TRUE(eventually([&] {
    return readText(settings).find(R"("sttProvider": "FunASR")") != std::string::npos;
  })) << seen(app);
  ASSERT_TRUE(reader.press("Dictionary"));
  ASSERT_TRUE(eventually([&] { return reader.press("Scan Now"); })) << seen(app);
  ASSERT_TRUE(eventually([&] {
    return readText(dictionary).find(R"("term": "Espresso")") != std::string::npos;
  })) << seen(app);
  // The scan rebuilt the session with the scanned term.
  ASSERT_TRUE(eventually([&] { return app.count("Terms: 0 manual + 1 scanned") >= 1; }))
      << seen(app);

  EXPECT_TRUE(fs::is_symlink(settingsLink));
  EXPECT_TRUE(fs::is_symlink(dictionaryLink));
  const std::string stored = readText(settings);
  EXPECT_NE(stored.find(R"("provider": "claude")"), std::string::npos) << stored;
  EXPECT_NE(stored.find("DictationOverlayPosition"), std::string::npos) << stored;
  // Nothing else beside the links or the files they lead to.
  auto names = [](const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
      found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(names(settingsLink.parent_path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(names(settings.parent_path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(names(dictionary.parent_path()), std::vector<std::string>{"dict.json"});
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
