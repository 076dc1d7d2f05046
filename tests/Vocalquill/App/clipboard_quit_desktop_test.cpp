// Quitting keeps the user's clipboard, as the user meets it: the whole application
// (desktop_polish_app: the real start-up, coordinator, menu-bar window, clipboard and key layers
// and the real core) on a desktop of the test's own with a window manager, the user's
// application holding the clipboard (selection_peer), and a clipboard manager as desktops run one
// (clipboard_manager, and Xfce's own, xfsettingsd). A dictation is pasted and the user's copy put
// back, which the application then holds; the user quits from the menu-bar window, as a screen
// reader's user presses it. Every wait is for something to happen, never a measure of how fast it
// happens.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/Vocalquill/App/paste_desktop_fixture.hpp"
#include "tests/support/test_limits.hpp"

#include <X11/Xlib.h>

namespace vqapp::testing {
namespace {

using vq::test::eventually;
using vq::test::readText;
using vq::test::runProgram;
namespace fs = std::filesystem;
namespace limits = vq::test::limits;

using Data = decltype(ClipboardSnapshot::dataByType);

constexpr const char* kTranscript = "口述的一句話";

// What the user copied: text with characters beyond ASCII, markup, and a picture large enough
// to travel in pieces both ways.
const std::vector<std::string> kUserCopy = {"own",
                                            "--type",
                                            "UTF8_STRING=使用者複製的文字 user's text",
                                            "--type",
                                            "text/html=<b>user</b>",
                                            "--big",
                                            "image/png=700000"};

class ClipboardQuitDesktopTest : public PasteDesktopFixture {
 protected:
  std::unique_ptr<vq::test::ChildProcess> peer(const char* program, const std::string& name,
                                               std::vector<std::string> args) {
    return vq::test::startSelectionPeer(program, home / name, std::move(args),
                                        desktop.environment(home / (name + "-home")));
  }
  Data clipboardData() {
    return clipboard->snapshot(Selection::clipboard, limits::kReaction).dataByType;
  }
  Window owner(const char* selection) {
    ::Display* d = XOpenDisplay(desktop.display().c_str());
    const Window owner = XGetSelectionOwner(d, XInternAtom(d, selection, False));
    XCloseDisplay(d);
    return owner;
  }
  Window clipboardOwner() { return owner("CLIPBOARD"); }

  // The application started as `name`, a dictation pasted into a window that reads it, the
  // user's copy back on the clipboard (held by the application now, the user's own application
  // having let it go), then the application quit from its menu-bar window, to its end. Returns
  // the user's copy as it was read before.
  Data dictateAndQuit(const std::string& name) {
    auto userApp = peer(VQ_SELECTION_PEER, name + "-user-app", kUserCopy);
    const Data copy = clipboardData();
    EXPECT_EQ(copy.size(), 3u);

    const auto appHome = home / (name + "-home");
    fs::create_directories(appHome / "config" / "Vocalquill");
    std::ofstream(appHome / "config" / "Vocalquill" / "settings.json")
        << R"({"sttProvider":"SFSpeechRecognizer"})";
    auto app =
        start(name, {VQ_DESKTOP_POLISH_APP},
              {"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
               "VQ_TEST_MENU_BAR_WINDOW=1", std::string("VQ_TEST_TRANSCRIPT=") + kTranscript});
    EXPECT_TRUE(eventually([&] {
      return log(name).find("Session started, API key:") != std::string::npos;
    })) << log(name);

    auto target = peer(VQ_SELECTION_PEER, name + "-target", {"target"});
    EXPECT_TRUE(eventually([&] { return focusedClassIs("Peer-target"); }));
    keys({"keydown", "Super_R"});
    const bool heard =
        eventually([&] { return log(name).find("→ holdStart") != std::string::npos; });
    keys({"keyup", "Super_R"});
    EXPECT_TRUE(heard) << log(name);
    EXPECT_TRUE(eventually([&] {
      return readText(home / (name + "-target") / "pasted") == std::string(kTranscript) + "\n";
    })) << log(name);
    EXPECT_TRUE(eventually([&] { return fs::exists(home / (name + "-user-app") / "lost"); }));
    EXPECT_TRUE(eventually([&] { return clipboardData() == copy; })) << log(name);

    EXPECT_TRUE(eventually([&] {
      return runProgram({VQ_ATSPI_PROBE, "press", "Quit Vocalquill"},
                        desktop.environment(home / "reader"))
          .has_value();
    })) << log(name);
    // The application's own bound on the hand-over is ten seconds.
    EXPECT_TRUE(eventually([&] { return !vq::test::processRuns(app->pid()); },
                           limits::beyond(std::chrono::seconds(10))))
        << log(name);
    return copy;
  }
};

// With a clipboard manager running, the user's copy the application held is the manager's after
// the application is gone, every type byte for byte.
TEST_F(ClipboardQuitDesktopTest, TheUsersCopyOutlivesTheAppWithTheClipboardManager) {
  auto manager = peer(VQ_CLIPBOARD_MANAGER, "manager", {"keep"});
  const Window managerWindow = std::stoul(readText(home / "manager" / "ready"));
  const Data copy = dictateAndQuit("app");
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(log("app").find("handed to the clipboard manager"), std::string::npos) << log("app");
  // The manager takes the clipboard once it has answered, a moment after the app may be gone.
  EXPECT_TRUE(eventually([&] { return clipboardOwner() == managerWindow; }));
  EXPECT_EQ(clipboardData(), copy);
}

// The same with the clipboard manager of a real desktop, Xfce's, which asks for every type in one
// request. It serves the types in an order of its own; each is the user's, byte for byte.
TEST_F(ClipboardQuitDesktopTest, TheUsersCopyOutlivesTheAppWithXfcesClipboardManager) {
  if (!fs::exists("/usr/bin/xfsettingsd")) GTEST_SKIP() << "xfsettingsd is not installed";
  auto manager = start("xfsettingsd", {"/usr/bin/xfsettingsd", "--disable-wm-check"});
  Window managerWindow = 0;
  ASSERT_TRUE(eventually([&] { return (managerWindow = owner("CLIPBOARD_MANAGER")) != 0; }))
      << log("xfsettingsd");
  Data copy = dictateAndQuit("app");
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(log("app").find("handed to the clipboard manager"), std::string::npos) << log("app");
  // The manager takes the clipboard once it has answered, a moment after the app may be gone.
  EXPECT_TRUE(eventually([&] { return clipboardOwner() == managerWindow; }));
  Data kept = clipboardData();
  const auto byTypeThenBytes = [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.bytes()) < std::tie(b.first, b.second.bytes());
  };
  std::sort(copy.begin(), copy.end(), byTypeThenBytes);
  std::sort(kept.begin(), kept.end(), byTypeThenBytes);
  EXPECT_TRUE(kept == copy) << "the manager serves other types or bytes than the user copied";
}

// Without a manager the application quits as it always did and says why the clipboard went with
// it; with one that never answers, it quits once its patience ran out, and says that.
TEST_F(ClipboardQuitDesktopTest, WithoutAManagerOrWithOneThatNeverAnswersTheAppStillQuits) {
  {
    dictateAndQuit("app-alone");
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(log("app-alone").find("no clipboard manager runs"), std::string::npos)
        << log("app-alone");
    EXPECT_EQ(clipboardOwner(), 0u);
  }
  {
    auto manager = peer(VQ_CLIPBOARD_MANAGER, "silent-manager", {"silent"});
    dictateAndQuit("app-silent");
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(log("app-silent").find("the clipboard manager did not answer within"),
              std::string::npos)
        << log("app-silent");
  }
}

}  // namespace
}  // namespace vqapp::testing
