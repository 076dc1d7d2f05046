// Select-and-polish on a desktop of the test's own: an Xvfb display with a private session bus
// and accessibility bus, a small accessible Qt editor (accessible_editor) and the application
// as desktop_polish_app runs it, whose provider is a loopback server. Every wait below is a
// bounded wait for something to happen, never a measure of how fast it happens.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vocalquill/Services/clipboard_paster.hpp"
#include "Vocalquill/Services/http_transport_service.hpp"
#include "Vocalquill/Services/select_and_polish_service.hpp"
#include "Vocalquill/Views/polish_logo_panel.hpp"
#include "tests/support/accessible_desktop.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_provider_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_limits.hpp"

namespace {

using vq::test::ChildProcess;
using vq::test::eventually;
using vq::test::readText;
namespace limits = vq::test::limits;
using vqapp::ClipboardPaster;

// The application's own limits for what the tests wait on: the badge hides by itself after it
// has shown a while; a polish copies the selection, sends it, and pastes the answer, each
// within a patience of its own.
constexpr auto kBadgeHides = limits::beyond(vqapp::PolishLogoPanel::kShowDuration);
const auto kPolishDone =
    limits::beyond(ClipboardPaster::kCopyPatience + vqapp::HttpTransportTimeouts{}.connect +
                   vqapp::HttpTransportTimeouts{}.noProgress + ClipboardPaster::kLongestHold);
constexpr auto kClipboardBack = limits::beyond(ClipboardPaster::kLongestHold);

constexpr const char* kSelected = "draft text to polish";
constexpr const char* kPolished = "Polished words";
constexpr const char* kKeptClipboard = "what the user had copied";
constexpr const char* kKey = "desktop-key-CANARY-5e6f";

class DesktopPolishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
    server.answerWith(200, std::string(R"({"candidates":[{"content":{"parts":[{"text":")") +
                               kPolished + R"("}]},"finishReason":"STOP"}]})");
  }

  // The editor, once its window is active and the chosen field focused and selected.
  void startEditor(std::vector<std::string> options) {
    std::filesystem::remove_all(editorOut());
    std::filesystem::create_directories(editorOut());
    auto env = desktop.environment(home / "editor-home");
    env.push_back("QT_QPA_PLATFORM=xcb");
    // Otherwise, as any Qt application, it joins the accessibility bus only when the desktop's
    // switch is on as it starts.
    if (editorAlwaysAccessible) env.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    std::vector<std::string> argv = {VQ_ACCESSIBLE_EDITOR, "--out", editorOut().string(), "--text",
                                     kSelected};
    argv.insert(argv.end(), options.begin(), options.end());
    editor = std::make_unique<ChildProcess>(
        argv, env, ChildProcess::Output{{}, (home / "editor.log").string()});
    ASSERT_TRUE(editor->started());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(editorOut() / "ready"); },
                           limits::kProgramStart))
        << readText(home / "editor.log");
  }

  // The application, once its session is built; `extraEnv` goes beside its environment.
  void startApp(const std::vector<std::string>& extraEnv = {}) {
    const auto appHome = home / "app-home";
    std::filesystem::create_directories(appHome / "config" / "Vocalquill");
    std::ofstream(appHome / "config" / "Vocalquill" / "settings.json")
        << R"({"sttProvider":"SFSpeechRecognizer"})";
    auto env = desktop.environment(appHome);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back("VQ_TEST_PROVIDER_ORIGIN=" + server.origin());
    env.push_back(std::string("VQ_TEST_API_KEY=") + kKey);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    app = std::make_unique<ChildProcess>(std::vector<std::string>{VQ_DESKTOP_POLISH_APP}, env,
                                         ChildProcess::Output{{}, appLog().string()});
    ASSERT_TRUE(app->started());
    ASSERT_TRUE(eventually([&] { return logCount("Session started, API key: true") == 1; },
                           limits::kProgramStart))
        << seen();
  }

  void keys(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    ASSERT_TRUE(vq::test::runProgram(arguments, desktop.environment(home / "xdotool")));
  }
  void pressRightSuper() { keys({"keydown", "Super_R", "keyup", "Super_R"}); }
  // A hold long enough to start a dictation (which this application refuses: it has no speech
  // engine); the key goes up once the hold was heard.
  void holdRightSuper() {
    const int holds = logCount("→ holdStart");
    keys({"keydown", "Super_R"});
    const bool heard = eventually([&] { return logCount("→ holdStart") > holds; });
    keys({"keyup", "Super_R"});
    ASSERT_TRUE(heard) << appLogText();
  }

  // The mouse at a point of the editor's window, as the user moves it there.
  void mouseInEditor(int x, int y) {
    const auto id = vq::test::runProgram({"xdotool", "search", "--name", "^accessible editor$"},
                                         desktop.environment(home / "xdotool"));
    ASSERT_TRUE(id.has_value());
    keys({"mousemove", "--window", id->substr(0, id->find('\n')), std::to_string(x),
          std::to_string(y)});
  }
  // The texts of the labels on screen now, as a screen reader reads them.
  std::vector<std::string> labels() const {
    std::vector<std::string> found;
    const std::string text =
        vq::test::runProgram({VQ_ATSPI_PROBE, "labels"}, desktop.environment(home / "reader"))
            .value_or("");
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      found.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return found;
  }

  std::filesystem::path editorOut() const { return home / "editor-out"; }
  std::filesystem::path appLog() const { return home / "app.log"; }
  std::string appLogText() const { return readText(appLog()); }
  int logCount(const std::string& line) const {
    const std::string text = appLogText();
    int count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      ++count;
    }
    return count;
  }
  bool badgeShown() const { return logCount("PolishLogoPanel shown") > 0; }
  // Something the application does in answer to the selection or a key, within the limit.
  bool reacts(const std::function<bool()>& done) const {
    return eventually(done, limits::kReaction);
  }
  // What the user saw, for a failure: the editor's field and clipboard, and the log.
  std::string seen() const {
    return "The editor shows \"" + readText(editorOut() / "text") + "\" with \"" +
           readText(editorOut() / "clipboard") + "\" on the clipboard; the application's log:\n" +
           appLogText();
  }

  // Declared first, so that the programs below stop before their desktop does.
  vq::test::AccessibleDesktop desktop;
  vq::test::TempDir home;
  vq::test::FakeProviderServer server;
  std::unique_ptr<ChildProcess> editor;
  std::unique_ptr<ChildProcess> app;
  bool editorAlwaysAccessible = true;
};

TEST_F(DesktopPolishTest, SelectionInTheAlreadyFocusedEditorShowsTheBadge) {
  ASSERT_TRUE(desktop.startAccessibilityService(true));
  // In a small window, and deep in a large one that takes many reads to search.
  for (const char* fillers : {"0", "400"}) {
    SCOPED_TRACE(std::string("fillers ") + fillers);
    startEditor({"--fillers", fillers});
    // The editor had the focus and its selection before the application was even started.
    startApp();
    ASSERT_TRUE(reacts([&] { return badgeShown(); })) << seen();
    EXPECT_EQ(logCount("Accessibility not enabled"), 0) << appLogText();
    app.reset();
    editor.reset();
  }
}

// A long selection in an application that takes its time to hand text over: the reader learns
// the selection's size first and gives the read the time that size needs, so the badge shows.
TEST_F(DesktopPolishTest, ALongSelectionInASlowEditorShowsTheBadge) {
  ASSERT_TRUE(desktop.startAccessibilityService(true));
  startEditor({"--text-size", "60000", "--slow-text", "600"});
  startApp();
  ASSERT_TRUE(reacts([&] { return badgeShown(); })) << seen();
  EXPECT_EQ(logCount("did not hand over its selection"), 0) << appLogText();
}

// A selection longer than anything we would polish is never read: no badge, and the log says
// why, once.
TEST_F(DesktopPolishTest, ASelectionTooLongToPolishIsNotOfferedAndTheLogSaysWhy) {
  ASSERT_TRUE(desktop.startAccessibilityService(true));
  startEditor({"--text-size", "150000"});
  startApp();
  const std::string why =
      "SelectionMonitor: a selection of 150000 characters is longer than 100000; not offered "
      "for polishing";
  ASSERT_TRUE(reacts([&] { return logCount(why) > 0; })) << seen();
  EXPECT_FALSE(badgeShown()) << appLogText();
  // A short selection in the same field is offered: the badge shows for it, and only for it.
  keys({"key", "ctrl+Home", "shift+End"});
  ASSERT_TRUE(reacts([&] { return badgeShown(); })) << seen();
  EXPECT_EQ(logCount("PolishLogoPanel shown"), 1) << appLogText();
  // The long selection was weighed once, not at every poll.
  EXPECT_EQ(logCount(why), 1) << appLogText();
}

TEST_F(DesktopPolishTest, AccessibilityTurnedOnAfterLaunchStartsTheMonitor) {
  startApp();
  // No service yet: accessibility is off, and the start leaves it to the user.
  EXPECT_EQ(logCount("Accessibility not enabled: select-and-polish waits until it is turned on"), 1)
      << appLogText();
  EXPECT_EQ(logCount("asked the accessibility bus"), 0);
  EXPECT_EQ(logCount("prompted user"), 0);
  ASSERT_TRUE(desktop.startAccessibilityService(false));
  startEditor({});
  ASSERT_TRUE(desktop.setAccessibilityEnabled(true));
  ASSERT_TRUE(reacts([&] { return logCount("SelectionMonitor restarted after AX grant") > 0; }))
      << seen();
  ASSERT_TRUE(reacts([&] { return badgeShown(); })) << seen();

  // Turned off again: the monitor stops, still without a restart.
  ASSERT_TRUE(desktop.setAccessibilityEnabled(false));
  ASSERT_TRUE(reacts([&] {
    return logCount("SelectionMonitor stopped: accessibility disabled") == 1;
  })) << seen();
  EXPECT_EQ(logCount("Session started, API key:"), 1);
}

// Turning accessibility on does not reach an application that was already open: its selection
// shows no badge, and at a press of the key the log says why, once. Restarted, it is seen.
TEST_F(DesktopPolishTest, AnEditorOpenedBeforeAccessibilityIsNamedInTheLogUntilRestarted) {
  ASSERT_TRUE(desktop.startAccessibilityService(false));
  editorAlwaysAccessible = false;
  startEditor({});
  startApp();
  ASSERT_TRUE(desktop.setAccessibilityEnabled(true));
  ASSERT_TRUE(eventually([&] { return logCount("SelectionMonitor restarted after AX grant") > 0; }))
      << appLogText();
  const std::string named = "accessible_editor is not on the accessibility bus";
  holdRightSuper();
  ASSERT_TRUE(eventually([&] { return logCount(named) == 1; })) << appLogText();
  holdRightSuper();
  EXPECT_FALSE(badgeShown());

  // Restarted now that the switch is on, the same editor joins the bus: its selection shows the
  // badge, and the log names nothing more.
  editor.reset();
  startEditor({});
  ASSERT_TRUE(eventually([&] { return badgeShown(); })) << appLogText();
  EXPECT_EQ(logCount(named), 1) << appLogText();
  EXPECT_EQ(logCount("is not on the accessibility bus"), 1) << appLogText();
}

// The desktop's accessibility switch is the user's: off at launch, it stays off, and no
// selection is read.
TEST_F(DesktopPolishTest, StartLeavesTheDesktopsAccessibilityOff) {
  ASSERT_TRUE(desktop.startAccessibilityService(false));
  startEditor({});
  startApp();
  EXPECT_EQ(logCount("Accessibility not enabled: select-and-polish waits until it is turned on"), 1)
      << appLogText();
  EXPECT_EQ(logCount("asked the accessibility bus"), 0);
  EXPECT_EQ(desktop.accessibilityEnabled(), std::optional<bool>(false));
  EXPECT_FALSE(badgeShown());
}

TEST_F(DesktopPolishTest, RightSuperWhileTheBadgeShowsPolishesTheSelectionInPlace) {
  ASSERT_TRUE(desktop.startAccessibilityService(true));
  startEditor({"--clipboard", kKeptClipboard});
  ASSERT_TRUE(reacts([&] { return readText(editorOut() / "clipboard") == kKeptClipboard; }))
      << seen();
  startApp();
  ASSERT_TRUE(reacts([&] { return badgeShown(); })) << seen();

  pressRightSuper();
  ASSERT_TRUE(eventually([&] { return logCount("selectAndPolish: done") == 1; }, kPolishDone))
      << seen();
  ASSERT_EQ(server.requestCount(), 1u);
  const auto request = server.seen().front();
  EXPECT_EQ(request.path, "/v1beta/models/gemini-2.5-flash-lite:generateContent");
  EXPECT_NE(request.body.find(kSelected), std::string::npos) << request.body;
  ASSERT_TRUE(reacts([&] { return readText(editorOut() / "text") == kPolished; })) << seen();
  ASSERT_TRUE(eventually([&] { return readText(editorOut() / "clipboard") == kKeptClipboard; },
                         kClipboardBack))
      << seen();
  EXPECT_EQ(appLogText().find("CANARY"), std::string::npos);
}

// The provider takes its time; meanwhile the user clicks into the text, and the selection is gone.
// Pasting now would put the polished text at the caret and leave the selected text as it was:
// nothing is pasted. The badge and the menu-bar window say why, the user's clipboard comes back,
// and the polished text waits on the primary selection, where a middle click pastes it.
TEST_F(DesktopPolishTest, AClickIntoTheTextWhileThePolishRunsLeavesTheTextAsItIs) {
  ASSERT_TRUE(desktop.startAccessibilityService(true));
  ASSERT_TRUE(desktop.startWindowManager());
  // The menu-bar window stands open (as where there is no tray) before the editor takes the focus.
  startApp({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "VQ_TEST_MENU_BAR_WINDOW=1"});
  startEditor({"--clipboard", kKeptClipboard});
  ASSERT_TRUE(reacts([&] { return readText(editorOut() / "clipboard") == kKeptClipboard; }))
      << seen();
  ASSERT_TRUE(reacts([&] { return badgeShown(); })) << seen();

  server.holdAnswers();
  pressRightSuper();
  ASSERT_TRUE(reacts([&] { return server.requestCount() == 1; })) << seen();
  ASSERT_EQ(readText(editorOut() / "selection"), kSelected);
  mouseInEditor(200, 250);
  keys({"click", "1"});
  ASSERT_TRUE(reacts([&] { return readText(editorOut() / "selection").empty(); })) << seen();
  server.releaseAnswers();

  const std::string notPasted =
      "selectAndPolish: not pasted into accessible_editor: the selection changed while it was "
      "polished; the polished text is on the primary selection";
  ASSERT_TRUE(eventually([&] { return logCount(notPasted) == 1; },
                         limits::beyond(vqapp::SelectAndPolishService::kSelectionCheckPatience)))
      << seen();
  EXPECT_TRUE(reacts([&] { return logCount("PolishLogoPanel error: 未貼上：選取已變更") == 1; }))
      << appLogText();
  const std::string notice =
      "Not pasted: the selection in accessible_editor changed while it was being polished. "
      "Middle-click where the polished text should go to paste it.";
  ASSERT_TRUE(reacts([&] {
    const auto shown = labels();
    return std::find(shown.begin(), shown.end(), notice) != shown.end();
  })) << seen();
  ASSERT_TRUE(eventually([&] { return readText(editorOut() / "clipboard") == kKeptClipboard; },
                         kClipboardBack))
      << seen();
  EXPECT_EQ(readText(editorOut() / "text"), kSelected);
  EXPECT_EQ(logCount("selectAndPolish: done"), 0) << appLogText();

  // The middle click where the caret is now pastes the polished text there.
  keys({"click", "2"});
  ASSERT_TRUE(reacts([&] {
    return readText(editorOut() / "text") == std::string(kSelected) + kPolished;
  })) << seen();
}

TEST_F(DesktopPolishTest, APasswordFieldsSelectionShowsNoBadgeAndSendsNothing) {
  ASSERT_TRUE(desktop.startAccessibilityService(true));
  // The password field tells assistive tools its text: only the reader keeps it private.
  startEditor({"--password", "hunter2 secret"});
  startApp();
  // The plain field's selection shows the badge, which hides by itself after a while; from
  // then on a dismissal can only come from the selection going away.
  ASSERT_TRUE(reacts([&] { return badgeShown(); })) << seen();
  ASSERT_TRUE(eventually([&] { return logCount("PolishLogoPanel dismissed") > 0; }, kBadgeHides))
      << seen();
  const int shown = logCount("PolishLogoPanel shown");
  const int dismissed = logCount("PolishLogoPanel dismissed");
  // Into the password field, whose text is selected too: for the monitor the selection is
  // gone, so the badge is put away once more and a right-Super press is a plain tap.
  keys({"key", "Tab"});
  ASSERT_TRUE(reacts([&] { return logCount("PolishLogoPanel dismissed") > dismissed; })) << seen();
  pressRightSuper();
  ASSERT_TRUE(reacts([&] { return logCount("short tap, waiting for double-tap") > 0; })) << seen();
  EXPECT_EQ(logCount("PolishLogoPanel shown"), shown) << appLogText();
  EXPECT_EQ(logCount("selectAndPolish"), 0) << appLogText();
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
