// The real `vocalquill` program on an Xvfb display: after start-up, the right Super key pressed
// through XTest (as xdotool does) opens the dictation overlay and starts a dictation when an
// engine can run, and only says what to do when none can. What the menu-bar window shows is read
// over the desktop's accessibility bus (AT-SPI), as a screen reader would.

#include <gtest/gtest.h>
#include <algorithm>

#include <atspi/atspi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/secret_service_session.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wav_writer.hpp"
#include "tests/support/xvfb_server.hpp"

// Last: the X11 headers define macros (None, Bool, Status) that clash with the headers above.
#include <X11/Xlib.h>

namespace {

using vq::test::ChildProcess;
using vq::test::eventually;
using vq::test::readText;
using vq::test::runProgram;

// The program's log holds `line` now.
bool logHolds(const std::string& logFile, std::string_view line) {
  return readText(logFile).find(line) != std::string::npos;
}

// A private home for the program: settings (none: a fresh installation), data, state, a session
// bus only when given (without one the key store and accessibility fail fast instead of starting
// one) and a clip in place of the microphone.
std::vector<std::string> appEnvironment(const vq::test::XvfbServer& xvfb,
                                        const vq::test::TempDir& home,
                                        const std::string& settingsJson = {},
                                        const std::string& busAddress = {}) {
  vq::test::writeToneWav(home / "clip.wav", 16000, 1, 30.0);
  std::filesystem::create_directories(home / "config" / "Vocalquill");
  if (!settingsJson.empty()) {
    std::ofstream settings(home / "config" / "Vocalquill" / "settings.json");
    settings << settingsJson;
  }
  std::vector<std::string> env = {
      "DISPLAY=" + xvfb.display(),
      "HOME=" + home.path().string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_STATE_HOME=" + (home / "state").string(),
      "XDG_RUNTIME_DIR=" + home.path().string(),
      "DBUS_SESSION_BUS_ADDRESS=" +
          (busAddress.empty() ? "unix:path=" + (home / "no-bus").string() : busAddress),
      "QT_QPA_PLATFORM=xcb",
      "VOCALQUILL_AUDIO_CLIP=" + (home / "clip.wav").string(),
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
  };
  // Qt exposes its widgets on the accessibility bus whenever that bus is there.
  if (!busAddress.empty()) env.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
  return env;
}

// A local model "installed" for the program: its folder (an empty one counts), and the Silero
// voice-activity model beside it, so that nothing is fetched from the network.
void installModelFixture(const vq::test::TempDir& home, const std::string& modelId) {
  const auto models = home / "data" / "Vocalquill" / "models" / "sherpa-onnx";
  std::filesystem::create_directories(models / modelId);
  std::filesystem::copy_file(VQ_SILERO_MODEL, models / "silero_vad.onnx");
}

// The desktop's accessibility bus on a private session bus of the test's own (which this
// process's DBUS_SESSION_BUS_ADDRESS then names). ready() is false where it cannot run.
class AccessibilityBus {
 public:
  explicit AccessibilityBus(const vq::test::TempDir& home) : session_(/*withKeyring=*/false) {
    if (!session_.failure().empty()) return;
    address_ = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + address_,
                                    "HOME=" + home.path().string(),
                                    "XDG_RUNTIME_DIR=" + home.path().string()};
    launcher_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env,
        ChildProcess::Output{.stdoutFile = {}, .stderrFile = (home / "a11y.log").string()});
    if (!launcher_->started()) return;
    // Up once the launcher answers for the accessibility bus on the session bus.
    ready_ = eventually([&] {
      auto reply = runProgram({"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                               "/org/a11y/bus", "org.a11y.Bus.GetAddress"},
                              env);
      return reply && reply->find("unix:") != std::string::npos;
    });
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }

 private:
  vq::test::SecretServiceSession session_;
  std::string address_;
  std::unique_ptr<ChildProcess> launcher_;
  bool ready_ = false;
};

// The texts of every label the program's windows show now, read over the accessibility bus.
std::vector<std::string> shownLabels() {
  static const bool initialised = atspi_init() >= 0;
  std::vector<std::string> labels;
  if (!initialised) return labels;
  // Deliver what the bus told us, and read everything afresh rather than from the cache.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return labels;
  std::function<void(AtspiAccessible*, int)> walk = [&](AtspiAccessible* node, int depth) {
    if (depth > 30) return;
    atspi_accessible_clear_cache(node);
    GError* error = nullptr;
    if (AtspiRole role = atspi_accessible_get_role(node, &error); role == ATSPI_ROLE_LABEL) {
      if (gchar* name = atspi_accessible_get_name(node, nullptr)) {
        labels.emplace_back(name);
        g_free(name);
      }
    }
    if (error) g_error_free(error);
    const gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children; ++i) {
      if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
        walk(child, depth + 1);
        g_object_unref(child);
      }
    }
  };
  walk(desktop, 0);
  g_object_unref(desktop);
  return labels;
}

bool shows(const std::string& label) {
  const auto labels = shownLabels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

int visibleWindows(const std::vector<std::string>& env) {
  auto out = runProgram({"xdotool", "search", "--onlyvisible", "--classname", "vocalquill"}, env);
  auto text = out.value_or("");
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

constexpr const char* kMissingModelNotice =
    "Local ASR model not installed. Open Settings → STT Engine to download.";

TEST(AppUnderXvfb, RightSuperOpensTheOverlayAndStartsADictation) {
  vq::test::XvfbServer xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  vq::test::TempDir home;
  // A local engine chosen, with its model in place.
  installModelFixture(home, "qwen3-asr-0.6b");
  const auto env = appEnvironment(
      xvfb, home, R"({"sttProvider":"Qwen3ASR","selectedSherpaModelID":"qwen3-asr-0.6b"})");
  const auto errFile = (home / "stderr.log").string();
  ChildProcess app({VQ_APP_BINARY}, env, {.stdoutFile = {}, .stderrFile = errFile});
  ASSERT_TRUE(app.started());

  ASSERT_TRUE(eventually([&] { return logHolds(errFile, "Session started, API key:"); }))
      << readText(errFile);
  EXPECT_TRUE(logHolds(errFile, "Event tap active"));
  EXPECT_TRUE(logHolds(errFile, "System tray unavailable"));

  EXPECT_TRUE(logHolds(errFile, "Using sherpa-onnx provider=Qwen3ASR"));
  // Without a tray, the menu-bar window stays open on its own; the overlay is not shown yet.
  ASSERT_TRUE(eventually([&] { return visibleWindows(env) == 1; })) << readText(errFile);

  ASSERT_TRUE(runProgram({"xdotool", "keydown", "Super_R"}, env).has_value());
  ASSERT_TRUE(eventually([&] { return visibleWindows(env) == 2; })) << readText(errFile);
  ASSERT_TRUE(eventually([&] {
    return logHolds(errFile, "sherpa startStreaming mode=pushToTalk");
  })) << readText(errFile);

  ASSERT_TRUE(runProgram({"xdotool", "keyup", "Super_R"}, env).has_value());
  ASSERT_TRUE(eventually([&] { return logHolds(errFile, "sherpa stopStreaming"); }))
      << readText(errFile);
}

TEST(AppUnderXvfb, WithoutAModelRightSuperSaysWhatToDoInTheMenuBarWindowAndOpensNoOverlay) {
  vq::test::XvfbServer xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  vq::test::TempDir home;
  AccessibilityBus bus(home);
  if (!bus.ready()) GTEST_SKIP() << "no accessibility bus here";
  // A fresh installation: no settings, no model.
  const auto env = appEnvironment(xvfb, home, {}, bus.address());
  const auto errFile = (home / "stderr.log").string();
  ChildProcess app({VQ_APP_BINARY}, env, {.stdoutFile = {}, .stderrFile = errFile});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(eventually([&] { return logHolds(errFile, "Session started, API key:"); }))
      << readText(errFile);
  ASSERT_TRUE(eventually([&] { return visibleWindows(env) == 1; })) << readText(errFile);
  ASSERT_TRUE(eventually([&] { return shows("Ready — Right ⌘ to dictate"); }))
      << "the menu-bar window is not on the accessibility bus";
  EXPECT_FALSE(shows(kMissingModelNotice));

  ASSERT_TRUE(runProgram({"xdotool", "keydown", "Super_R"}, env).has_value());
  ASSERT_TRUE(eventually([&] { return shows(kMissingModelNotice); })) << readText(errFile);
  EXPECT_EQ(visibleWindows(env), 1);
  ASSERT_TRUE(runProgram({"xdotool", "keyup", "Super_R"}, env).has_value());
  ASSERT_TRUE(eventually([&] { return logHolds(errFile, "→ holdRelease"); })) << readText(errFile);
  EXPECT_EQ(visibleWindows(env), 1);
  EXPECT_TRUE(logHolds(errFile, "dictation not started — no speech engine can run"));
  EXPECT_FALSE(logHolds(errFile, "startStreaming"));
}

TEST(AppUnderXvfb, ShowsItsMenuBarItemInASystemTray) {
  vq::test::XvfbServer xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  vq::test::TempDir home;
  const auto env = appEnvironment(xvfb, home);
  ChildProcess tray({"/usr/bin/trayer"}, env,
                    {.stdoutFile = {}, .stderrFile = (home / "trayer.log").string()});
  if (!tray.started()) GTEST_SKIP() << "trayer could not start";
  // The tray is up once it owns the system-tray selection of screen 0.
  Display* x = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(x, nullptr);
  const Atom selection = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
  ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(x, selection) != 0; }));
  XCloseDisplay(x);
  const auto errFile = (home / "stderr.log").string();
  ChildProcess app({VQ_APP_BINARY}, env, {.stdoutFile = {}, .stderrFile = errFile});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(eventually([&] { return logHolds(errFile, "Session started, API key:"); }))
      << readText(errFile);
  EXPECT_FALSE(logHolds(errFile, "System tray unavailable")) << readText(errFile);
}

}  // namespace
