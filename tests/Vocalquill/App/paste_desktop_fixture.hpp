#pragma once

// A desktop of one test's own for the paste tests: an Xvfb display with openbox and the desktop's
// accessibility service, this process's clipboard and focused-window layers on it, another client
// holding the user's clipboard and primary selection, and the programs the test starts there,
// each with a home of its own and its standard error in <name>.log in the test's folder. Every
// wait is a bounded wait for something to happen, never a measure of how fast it happens.
//
// A test that uses it defines VQ_SELECTION_PEER (tests/Vocalquill/Services/selection_peer).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/active_window.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Services/clipboard_paster.hpp"
#include "tests/support/accessible_desktop.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/selection_peers.hpp"
#include "tests/support/temp_dir.hpp"

namespace vqapp::testing {

class PasteDesktopFixture : public ::testing::Test {
 protected:
  static constexpr const char* kUserClipboard = "user clipboard";
  static constexpr const char* kUserSelection = "user selection";

  void SetUp() override {
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
    ASSERT_TRUE(desktop.startAccessibilityService(true));
    ASSERT_TRUE(desktop.startWindowManager());
    setenv("DISPLAY", desktop.display().c_str(), 1);
    clipboard = makeX11Clipboard();
    activeWindow = makeX11ActiveWindow();
    copied =
        peer("clipboard-owner", {"own", "--type", std::string("UTF8_STRING=") + kUserClipboard});
    selected = peer("primary-owner",
                    {"own", "--primary", "--type", std::string("UTF8_STRING=") + kUserSelection});
  }

  // A program on the desktop; `extraEnv` goes beside the desktop's environment.
  std::unique_ptr<vq::test::ChildProcess> start(const std::string& name,
                                                std::vector<std::string> argv,
                                                std::vector<std::string> extraEnv = {}) {
    auto env = desktop.environment(home / (name + "-home"));
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    auto child = std::make_unique<vq::test::ChildProcess>(
        std::move(argv), env,
        vq::test::ChildProcess::Output{{}, (home / (name + ".log")).string()});
    EXPECT_TRUE(child->started()) << name;
    return child;
  }
  std::string log(const std::string& name) { return vq::test::readText(home / (name + ".log")); }
  // Keys typed as the user types them (xdotool's arguments).
  void keys(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    ASSERT_TRUE(vq::test::runProgram(arguments, desktop.environment(home / "xdotool")));
  }
  bool focusedClassIs(const std::string& className) {
    const auto focused = activeWindow->current();
    return focused && focused->className == className;
  }
  std::optional<std::string> text(Selection selection) {
    return plainTextOf(clipboard->snapshot(selection, std::chrono::seconds(5)));
  }
  // Both selections hold the user's content, as at the start.
  bool holdsUserContent() {
    return text(Selection::clipboard) == kUserClipboard &&
           text(Selection::primary) == kUserSelection;
  }

  // Declared first, so that the programs below stop before their desktop does.
  vq::test::AccessibleDesktop desktop;
  vq::test::TempDir home;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<ActiveWindow> activeWindow;

 private:
  std::unique_ptr<vq::test::ChildProcess> peer(const std::string& name,
                                               std::vector<std::string> args) {
    return vq::test::startSelectionPeer(VQ_SELECTION_PEER, home / name, std::move(args),
                                        desktop.environment(home / (name + "-home")));
  }

  std::unique_ptr<vq::test::ChildProcess> copied;
  std::unique_ptr<vq::test::ChildProcess> selected;
};

}  // namespace vqapp::testing
