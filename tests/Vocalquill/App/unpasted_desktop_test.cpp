// A dictation into a window that never reads a selection, as the user meets it: the whole
// application (desktop_polish_app: the real start-up, coordinator, overlay, menu-bar window,
// clipboard and key layers and the real core) on a desktop of the test's own with a window
// manager and no tray, so that the menu-bar window stands open. The right Super key is held
// through XTest; what the windows say is read over the accessibility bus, as a screen reader
// would. Every wait is for something to happen, never a measure of how fast it happens.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/Vocalquill/App/paste_desktop_fixture.hpp"

namespace vqapp::testing {
namespace {

using vq::test::eventually;
using vq::test::runProgram;

constexpr const char* kTranscript = "這段話沒有貼上";

class UnpastedDesktopTest : public PasteDesktopFixture {
 protected:
  // The texts of the labels on screen now, as a screen reader reads them.
  std::vector<std::string> labels() {
    std::vector<std::string> found;
    const std::string text =
        runProgram({VQ_ATSPI_PROBE, "labels"}, desktop.environment(home / "reader")).value_or("");
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      found.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return found;
  }
};

// The window gets the paste key and asks for nothing. The dictation is not counted as pasted: the
// overlay says so in place of 已貼上, with how to paste the text by hand; the menu-bar window's
// notice names the window's application. The text waits where they say, and the user's own
// content is back on the other selection.
TEST_F(UnpastedDesktopTest, ADictationTheFocusedWindowNeverReadsSaysHowToPasteItByHand) {
  const auto appHome = home / "app-home";
  std::filesystem::create_directories(appHome / "config" / "Vocalquill");
  std::ofstream(appHome / "config" / "Vocalquill" / "settings.json")
      << R"({"sttProvider":"SFSpeechRecognizer"})";
  auto app = start("app", {VQ_DESKTOP_POLISH_APP},
                   {"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                    "VQ_TEST_MENU_BAR_WINDOW=1", std::string("VQ_TEST_TRANSCRIPT=") + kTranscript});
  ASSERT_TRUE(eventually([&] {
    return log("app").find("Session started, API key:") != std::string::npos;
  })) << log("app");

  std::filesystem::create_directories(home / "deaf");
  auto deaf =
      start("deaf", {"/usr/bin/python3", VQ_DEAF_WINDOW, "--out", (home / "deaf").string()});
  ASSERT_TRUE(eventually([&] {
    return std::filesystem::exists(home / "deaf" / "ready") && focusedClassIs("Deaf-window");
  })) << log("deaf");

  keys({"keydown", "Super_R"});
  std::set<std::string> seen;
  const bool recording = eventually([&] {
    for (const auto& label : labels()) seen.insert(label);
    return seen.count("錄音中") > 0;
  });
  keys({"keyup", "Super_R"});
  ASSERT_TRUE(recording) << log("app");

  // Everything the windows said until both the overlay and the notice spoke of it.
  const std::string notTaken = "Not pasted: Deaf-window did not take the dictation";
  std::string overlaySaid, noticeSaid;
  const bool told = eventually([&] {
    for (const auto& label : labels()) {
      seen.insert(label);
      if (label.rfind("未貼上：", 0) == 0) overlaySaid = label;
      if (label.rfind(notTaken, 0) == 0) noticeSaid = label;
    }
    return !overlaySaid.empty() && !noticeSaid.empty();
  });
  std::string shown;
  for (const auto& label : seen) shown += "\n  " + label;
  ASSERT_TRUE(told) << "the windows said:" << shown << "\nthe log:\n" << log("app");
  EXPECT_EQ(seen.count("已貼上"), 0u) << "counted as pasted";
  EXPECT_EQ(seen.count("Dictation complete (polish disabled)."), 0u);

  // Where the text waits, by what the overlay said, and the user's content on the other one.
  if (overlaySaid == "未貼上：按中鍵貼上") {
    EXPECT_NE(noticeSaid.find("Middle-click"), std::string::npos) << noticeSaid;
    EXPECT_EQ(text(Selection::primary), kTranscript);
    EXPECT_TRUE(eventually([&] { return text(Selection::clipboard) == kUserClipboard; }));
  } else if (overlaySaid == "未貼上：已在剪貼簿") {
    EXPECT_NE(noticeSaid.find("on the clipboard"), std::string::npos) << noticeSaid;
    EXPECT_EQ(text(Selection::clipboard), kTranscript);
    EXPECT_TRUE(eventually([&] { return text(Selection::primary) == kUserSelection; }));
  } else {
    // Kept on neither: the menu-bar window's last dictation is the way to it.
    EXPECT_EQ(overlaySaid, "未貼上：請從選單複製");
    EXPECT_TRUE(eventually([&] {
      const auto now = labels();
      return std::find(now.begin(), now.end(), kTranscript) != now.end();
    }));
    EXPECT_TRUE(eventually([&] { return holdsUserContent(); }));
  }
}

}  // namespace
}  // namespace vqapp::testing
