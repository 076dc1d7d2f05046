// Dictation's paste into the editors whose Ctrl+V is no paste: real GNU Emacs (the GTK build,
// `emacs -Q`) and real gvim (vim-gtk3, with Debian's default setup for a user without a vimrc),
// through this process's injection service, clipboard and focused-window layers, on a desktop of
// the test's own where another client holds the user's clipboard and primary selection.

#include <memory>
#include <string>
#include <vector>

#include "Vocalquill/Services/text_injection_service.hpp"
#include "tests/Vocalquill/App/paste_desktop_fixture.hpp"

namespace vqapp::testing {
namespace {

using vq::test::eventually;
using vq::test::readText;

// Chinese and English on two lines: the text must arrive whole, line break included.
constexpr const char* kDictated = "語音輸入，dictated 文字\n第二行 second line";

class EditorPasteDesktopTest : public PasteDesktopFixture {
 protected:
  void SetUp() override {
    PasteDesktopFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    injection = std::make_shared<TextInjectionService>(
        ClipboardPaster::create({main, clipboard, activeWindow, nullptr}));
  }

  // The editor, with a home of its own (no configuration of the user's) and a UTF-8 locale as a
  // desktop session has, focused: its own window, not that of an editor of the same class just
  // stopped.
  void startEditor(const std::string& name, std::vector<std::string> argv,
                   const std::string& windowClass) {
    editor = start(name, std::move(argv), {"LANG=C.UTF-8"});
    ASSERT_TRUE(eventually([&] {
      const auto focused = activeWindow->current();
      return focused && focused->className == windowClass &&
             focused->pid == static_cast<std::uint32_t>(editor->pid());
    })) << log(name);
  }
  // Pastes the dictation and waits until the user's clipboard and primary selection are back.
  void dictate() {
    injection->commit_all_via_clipboard(kDictated);
    ASSERT_TRUE(eventually([&] { return holdsUserContent(); }))
        << text(Selection::clipboard).value_or("<none>") << " / "
        << text(Selection::primary).value_or("<none>");
  }
  // Waits for the editor to have written `expected` to `name` in the test's folder.
  void expectFile(const std::string& name, const std::string& expected) {
    EXPECT_TRUE(eventually([&] { return readText(home / name) == expected; }))
        << "\"" << readText(home / name) << "\"";
  }

  std::shared_ptr<SerialQueue> main = std::make_shared<SerialQueue>("test.main");
  std::shared_ptr<TextInjectionService> injection;
  std::unique_ptr<vq::test::ChildProcess> editor;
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
    const std::string server = "VQTEST-" + c.name;
    startEditor("gvim-" + c.name, {"gvim", "-f", "--servername", server, (home / file).string()},
                "Gvim");
    // Its window is up before Vim reads keys; Vim answers another client from its main loop, and
    // keys sent from then on are read as typed.
    ASSERT_TRUE(eventually([&] {
      const auto mode =
          vq::test::runProgram({"vim", "--servername", server, "--remote-expr", "mode()"},
                               desktop.environment(home / "vim-remote"));
      return mode && mode->rfind("n", 0) == 0;
    })) << log("gvim-" + c.name);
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
}  // namespace vqapp::testing
