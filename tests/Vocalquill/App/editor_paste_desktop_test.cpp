// Dictation's paste into the editors whose Ctrl+V is no paste, on a desktop of the test's own (an
// Xvfb display with openbox): real GNU Emacs (the GTK build, `emacs -Q`) and real gvim (vim-gtk3,
// with Debian's default setup for a user without a vimrc). The paste side is the application's
// own: the clipboard and focused-window layers and the injection service, in this process. The
// user's clipboard and primary selection are held by another client throughout. Every wait is a
// bounded wait for something to happen, never a measure of how fast it happens.

// gtest and our headers first: Xlib, which the layers' headers do not pull in, would collide.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Vocalquill/Platform/active_window.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Services/text_injection_service.hpp"
#include "tests/support/accessible_desktop.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/selection_peers.hpp"
#include "tests/support/temp_dir.hpp"

namespace vqapp {
namespace {

using namespace std::chrono_literals;
using vq::test::ChildProcess;
using vq::test::eventually;
using vq::test::readText;

// Chinese and English on two lines: the text must arrive whole, line break included.
constexpr const char* kDictated = "語音輸入，dictated 文字\n第二行 second line";
constexpr const char* kUserClipboard = "user clipboard";
constexpr const char* kUserSelection = "user selection";

class EditorPasteDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
    ASSERT_TRUE(desktop.startWindowManager());
    setenv("DISPLAY", desktop.display().c_str(), 1);
    clipboard = makeX11Clipboard();
    activeWindow = makeX11ActiveWindow();
    injection = std::make_shared<TextInjectionService>(
        ClipboardPaster::create({main, clipboard, activeWindow, nullptr}));
    copied =
        peer("clipboard-owner", {"own", "--type", std::string("UTF8_STRING=") + kUserClipboard});
    selected = peer("primary-owner",
                    {"own", "--primary", "--type", std::string("UTF8_STRING=") + kUserSelection});
  }

  // The editor, with a home of its own (no configuration of the user's) and a UTF-8 locale as a
  // desktop session has, focused.
  void startEditor(const std::string& name, std::vector<std::string> argv,
                   const std::string& windowClass) {
    auto env = desktop.environment(home / (name + "-home"));
    env.push_back("LANG=C.UTF-8");
    editor = std::make_unique<ChildProcess>(
        std::move(argv), env, ChildProcess::Output{{}, (home / (name + ".log")).string()});
    ASSERT_TRUE(editor->started());
    ASSERT_TRUE(eventually([&] {
      const auto focused = activeWindow->current();
      return focused && focused->className == windowClass;
    })) << readText(home / (name + ".log"));
  }
  std::unique_ptr<ChildProcess> peer(const std::string& name, std::vector<std::string> args) {
    return vq::test::startSelectionPeer(VQ_SELECTION_PEER, home / name, std::move(args),
                                        desktop.environment(home / (name + "-home")));
  }
  void keys(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    ASSERT_TRUE(vq::test::runProgram(arguments, desktop.environment(home / "xdotool")));
  }
  bool holds(Selection selection, const std::string& expected) {
    const auto snapshot = clipboard->snapshot(selection, 5s);
    return snapshot.dataByType.size() == 1 && snapshot.dataByType.front().second == expected;
  }
  // Pastes the dictation and waits until the user's clipboard and primary selection are back.
  void dictate() {
    injection->commit_all_via_clipboard(kDictated);
    ASSERT_TRUE(eventually([&] {
      return holds(Selection::clipboard, kUserClipboard) &&
             holds(Selection::primary, kUserSelection);
    })) << plainTextOf(clipboard->snapshot(Selection::clipboard, 5s)).value_or("<none>")
        << " / " << plainTextOf(clipboard->snapshot(Selection::primary, 5s)).value_or("<none>");
  }
  // Waits for the editor to have written `expected` to `name` in the test's folder.
  void expectFile(const std::string& name, const std::string& expected) {
    EXPECT_TRUE(eventually([&] { return readText(home / name) == expected; }))
        << "\"" << readText(home / name) << "\"";
  }

  // Declared first, so that the programs below stop before their desktop does.
  vq::test::AccessibleDesktop desktop;
  vq::test::TempDir home;
  std::shared_ptr<SerialQueue> main = std::make_shared<SerialQueue>("test.main");
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<ActiveWindow> activeWindow;
  std::shared_ptr<TextInjectionService> injection;
  std::unique_ptr<ChildProcess> copied;
  std::unique_ptr<ChildProcess> selected;
  std::unique_ptr<ChildProcess> editor;
};

// Emacs yanks the dictation with Shift+Insert, where Ctrl+V would only have scrolled. The next
// keys are the user's own: a character typed after the text, then C-x C-s saves the buffer.
TEST_F(EditorPasteDesktopTest, EmacsGetsTheWholeDictationAndTheNextKeysAsThemselves) {
  // No file name extension: Fundamental mode, which adds no final newline of its own.
  startEditor("emacs", {"emacs", "-Q", (home / "emacs-out").string()}, "Emacs");
  dictate();
  keys({"type", "!"});
  keys({"key", "ctrl+x", "ctrl+s"});
  expectFile("emacs-out", std::string(kDictated) + "!");
}

// gvim in Insert mode gets the text at the cursor and stays in Insert mode: the user's Escape ends
// it (with Ctrl+V it would have gone into the text as ^[) and ":w" writes the file. In Normal
// mode, where Ctrl+V would have begun a blockwise selection, the text is put as a middle click
// puts it, and ":w" is a command again.
TEST_F(EditorPasteDesktopTest, GvimGetsTheWholeDictationInInsertAndNormalModeAndTheNextKeys) {
  struct Case {
    std::string name;
    std::vector<std::string> before;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"insert-mode", {"i", "x", "y", "Left"}, {"Escape", "colon", "w", "Return"}},
      {"normal-mode", {}, {"colon", "w", "Return"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "gvim-" + c.name + ".txt";
    startEditor("gvim-" + c.name, {"gvim", "-f", (home / file).string()}, "Gvim");
    if (!c.before.empty()) {
      auto before = c.before;
      before.insert(before.begin(), "key");
      keys(before);
    }
    dictate();
    auto after = c.after;
    after.insert(after.begin(), "key");
    keys(after);
    // Vim ends the last line; in Insert mode the text went in between the "x" and "y" typed
    // before it, at the cursor.
    expectFile(file, c.before.empty() ? std::string(kDictated) + "\n"
                                      : "x" + std::string(kDictated) + "y\n");
    editor->stop();
  }
}

}  // namespace
}  // namespace vqapp
