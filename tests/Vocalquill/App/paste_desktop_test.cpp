// Dictation's paste and select-and-polish on a desktop of the test's own: an Xvfb display with a
// window manager (openbox) and a private session bus, and real applications: xterm and a VTE
// terminal (lxterminal) each running a small program, a Qt and a GTK editor, another client
// that copies on its own. The paste side is the application's own: the clipboard and
// focused-window layers and the services, in this process, or the whole application
// (desktop_polish_app). Every wait is a bounded wait for something to happen, never a measure of
// how fast it happens.

// gtest and our headers first: Xlib defines macros (None, Bool, Status) that collide with them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Testing/memory_defaults.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/active_window.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Services/select_and_polish_service.hpp"
#include "Vocalquill/Services/text_injection_service.hpp"
#include "tests/Vocalquill/App/clipboard_owner_bytes.hpp"
#include "tests/support/accessible_desktop.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_provider_server.hpp"
#include "tests/support/selection_peers.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_limits.hpp"

#include <X11/Xlib.h>

namespace vqapp {
namespace {

using namespace std::chrono_literals;
using vq::test::ChildProcess;
using vq::test::eventually;
using vq::test::readText;

// Whether a window manager runs on the display (it names its check window on the root).
bool windowManagerRunning(const std::string& display) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool running =
      XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False),
                         0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      count == 1;
  if (data != nullptr) XFree(data);
  XCloseDisplay(d);
  return running;
}

// A select-and-polish core that only counts: no request may ever be built in these tests.
class CountingCore final : public SelectPolishCore {
 public:
  HttpRequest build_select_polish_request(const std::string&, const std::string&,
                                          const std::string&, const std::vector<std::string>&,
                                          const std::string&, const std::string&) override {
    ++builds;
    return HttpRequest{"http://127.0.0.1:1/", "POST", {}, {}};
  }
  std::optional<std::string> parse_polish_response(const HttpResponse&,
                                                   const std::string&) override {
    return std::nullopt;
  }
  std::atomic<int> builds{0};
};

class NoTransport final : public FfiLlmTransport {
 public:
  SendResult send(const HttpRequest&) override {
    return SendResult{TransportError{TransportError::RequestFailed{"no network here"}}};
  }
};

class PasteDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
    setenv("DISPLAY", desktop.display().c_str(), 1);
    windowManager = std::make_unique<ChildProcess>(
        std::vector<std::string>{"openbox"}, desktop.environment(home / "wm"),
        ChildProcess::Output{{}, (home / "openbox.log").string()});
    ASSERT_TRUE(eventually([&] { return windowManagerRunning(desktop.display()); }))
        << readText(home / "openbox.log");
    clipboard = makeX11Clipboard();
    activeWindow = makeX11ActiveWindow();
    paster = ClipboardPaster::create({main, clipboard, activeWindow, nullptr});
    injection = std::make_shared<TextInjectionService>(paster);
  }

  // A program on the desktop, with its standard error in <name>.log.
  std::unique_ptr<ChildProcess> start(const std::string& name, std::vector<std::string> argv,
                                      std::vector<std::string> extraEnv = {}) {
    auto env = desktop.environment(home / (name + "-home"));
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    auto child = std::make_unique<ChildProcess>(
        std::move(argv), env, ChildProcess::Output{{}, (home / (name + ".log")).string()});
    EXPECT_TRUE(child->started()) << name;
    return child;
  }
  std::unique_ptr<ChildProcess> peer(const std::string& name, std::vector<std::string> args) {
    return vq::test::startSelectionPeer(VQ_SELECTION_PEER, home / name, std::move(args),
                                        desktop.environment(home / (name + "-home")));
  }
  // A shell script for a terminal to run; `@` in `body` stands for the test's folder.
  std::string script(const std::string& name, std::string body) {
    for (auto at = body.find('@'); at != std::string::npos; at = body.find('@', at + 1)) {
      body.replace(at, 1, home.path().string());
    }
    const auto path = home / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0700);
    return path.string();
  }
  void keys(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    ASSERT_TRUE(vq::test::runProgram(arguments, desktop.environment(home / "xdotool")));
  }
  // Double-clicks the word at (30, 40) of the active window. The window manager names the
  // active window on the root window a moment after the focus moved there, so the click waits
  // until it does.
  void doubleClickTheActiveWindowsFirstWord() {
    std::string window;
    ASSERT_TRUE(eventually([&] {
      const auto id = vq::test::runProgram({"xdotool", "getactivewindow"},
                                           desktop.environment(home / "xdotool"));
      window = id ? id->substr(0, id->find('\n')) : "";
      return !window.empty();
    }));
    keys({"mousemove", "--window", window, "30", "40", "click", "--repeat", "2", "1"});
  }
  bool focusedClassIs(const std::string& className) {
    const auto focused = activeWindow->current();
    return focused && focused->className == className;
  }
  std::optional<std::string> text(Selection selection) {
    return plainTextOf(clipboard->snapshot(selection, 5s));
  }
  bool holds(Selection selection, const std::string& expected) {
    const auto snapshot = clipboard->snapshot(selection, 5s);
    return snapshot.dataByType.size() == 1 && snapshot.dataByType.front().second == expected;
  }
  std::string file(const std::string& name) { return readText(home / name); }
  // The Qt editor with an empty text, focused, reporting to qt-editor/; none when it did not start
  // (a failed test then).
  std::unique_ptr<ChildProcess> emptyQtEditor() {
    std::filesystem::create_directories(home / "qt-editor");
    auto editor = start(
        "qt-editor", {VQ_ACCESSIBLE_EDITOR, "--out", (home / "qt-editor").string(), "--text", ""},
        {"QT_QPA_PLATFORM=xcb"});
    if (eventually([&] { return !file("qt-editor/ready").empty(); })) return editor;
    ADD_FAILURE() << "the editor did not start: " << file("qt-editor.log");
    return nullptr;
  }

  // Declared first, so that the programs below stop before their desktop does.
  vq::test::AccessibleDesktop desktop;
  vq::test::TempDir home;
  std::unique_ptr<ChildProcess> windowManager;
  std::shared_ptr<SerialQueue> main = std::make_shared<SerialQueue>("test.main");
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<ActiveWindow> activeWindow;
  std::shared_ptr<ClipboardPaster> paster;
  std::shared_ptr<TextInjectionService> injection;
};

// xterm pastes the primary selection with Shift+Insert; Ctrl+V would make the user's next key a
// literal one. The text arrives whole, the Return after it ends the line, and both selections
// hold the user's content again.
TEST_F(PasteDesktopTest, XtermGetsTheWholeDictationAndTheNextKeyAsItself) {
  auto copied = peer("clipboard-owner", {"own", "--type", "UTF8_STRING=user clipboard"});
  auto selected =
      peer("primary-owner", {"own", "--primary", "--type", "UTF8_STRING=user selection"});
  auto terminal =
      start("xterm", {"xterm", "-u8", "-e",
                      script("xterm.sh", "echo ready > @/xterm-ready\nexec cat > @/xterm-out")});
  ASSERT_TRUE(eventually([&] { return !file("xterm-ready").empty() && focusedClassIs("XTerm"); }))
      << file("xterm.log");

  injection->commit_all_via_clipboard("hello from dictation");
  ASSERT_TRUE(eventually([&] {
    return holds(Selection::clipboard, "user clipboard") &&
           holds(Selection::primary, "user selection");
  }));
  keys({"key", "Return"});
  ASSERT_TRUE(eventually([&] { return file("xterm-out") == "hello from dictation\n"; }))
      << file("xterm-out");
}

// A VTE terminal pastes with Ctrl+Shift+V. Select-and-polish over a word selected there sends it
// nothing at all: its program never gets an interrupt.
TEST_F(PasteDesktopTest, AVteTerminalGetsTheDictationAndSelectAndPolishNeverInterruptsIt) {
  auto copied = peer("clipboard-owner", {"own", "--type", "UTF8_STRING=user clipboard"});
  auto terminal =
      start("lxterminal",
            {"lxterminal", "-e",
             script("vte.sh",
                    "trap 'echo INT >> @/vte-sigint' INT\necho ready > @/vte-ready\n"
                    "while true; do IFS= read -r line && printf '%s\\n' \"$line\" >> @/vte-out; "
                    "done")});
  ASSERT_TRUE(eventually([&] {
    return !file("vte-ready").empty() && focusedClassIs("Lxterminal");
  })) << file("lxterminal.log");

  injection->commit_all_via_clipboard("hello vte");
  ASSERT_TRUE(eventually([&] { return holds(Selection::clipboard, "user clipboard"); }));
  keys({"key", "Return"});
  ASSERT_TRUE(eventually([&] { return file("vte-out") == "hello vte\n"; })) << file("vte-out");

  // The echoed line's first word, double-clicked.
  doubleClickTheActiveWindowsFirstWord();
  ASSERT_TRUE(eventually([&] { return text(Selection::primary) == "hello"; }))
      << text(Selection::primary).value_or("<none>");

  vqapp::testing::ScopedMemoryLog log;
  auto core = std::make_shared<CountingCore>();
  auto service = std::make_shared<SelectAndPolishService>(SelectAndPolishService::Dependencies{
      std::make_shared<NoTransport>(), core, paster,
      std::make_shared<vqapp::testing::MemoryDefaults>(),
      [](const std::string&) { return std::optional<std::string>("key"); }, main,
      std::make_shared<SerialQueue>("test.polish"), nullptr});
  main->sync([&] { service->run(); });
  ASSERT_TRUE(eventually([&] {
    bool running = true;
    main->sync([&] { running = service->isRunning(); });
    return !running;
  }));
  EXPECT_TRUE(log->anyContains("selectAndPolish: the focused window is a terminal (Lxterminal)"));
  EXPECT_EQ(core->builds.load(), 0);
  EXPECT_TRUE(holds(Selection::clipboard, "user clipboard"));
  keys({"type", "after\n"});
  ASSERT_TRUE(eventually([&] { return file("vte-out") == "hello vte\nafter\n"; }))
      << file("vte-out");
  EXPECT_EQ(file("vte-sigint"), "");
}

// The whole application with accessibility on, as a user meets it: a word selected in the VTE
// terminal is not offered for polishing, and the right-Super tap that would have polished it is
// an ordinary tap that interrupts nothing.
TEST_F(PasteDesktopTest, NoPolishBadgeInATerminalAndTheTapInterruptsNothing) {
  ASSERT_TRUE(desktop.startAccessibilityService(true));
  auto terminal =
      start("lxterminal", {"lxterminal", "-e",
                           script("vte.sh",
                                  "trap 'echo INT >> @/vte-sigint' INT\necho ready > @/vte-ready\n"
                                  "echo selected words\nwhile true; do sleep 1; done")});
  ASSERT_TRUE(eventually([&] {
    return !file("vte-ready").empty() && focusedClassIs("Lxterminal");
  })) << file("lxterminal.log");
  doubleClickTheActiveWindowsFirstWord();
  ASSERT_TRUE(eventually([&] { return text(Selection::primary) == "selected"; }))
      << text(Selection::primary).value_or("<none>");

  vq::test::FakeProviderServer server;
  const auto appHome = home / "app-home";
  std::filesystem::create_directories(appHome / "config" / "Vocalquill");
  std::ofstream(appHome / "config" / "Vocalquill" / "settings.json")
      << R"({"sttProvider":"SFSpeechRecognizer"})";
  auto app = start("app", {VQ_DESKTOP_POLISH_APP},
                   {"QT_QPA_PLATFORM=xcb", "VQ_TEST_PROVIDER_ORIGIN=" + server.origin(),
                    "VQ_TEST_API_KEY=desktop-key-CANARY-77aa"});
  ASSERT_TRUE(eventually([&] {
    return file("app.log").find("SelectionMonitor: a selection in a terminal is not offered") !=
           std::string::npos;
  })) << file("app.log");
  keys({"keydown", "Super_R", "keyup", "Super_R"});
  ASSERT_TRUE(eventually([&] {
    return file("app.log").find("short tap, waiting for double-tap") != std::string::npos;
  })) << file("app.log");
  EXPECT_EQ(file("app.log").find("PolishLogoPanel shown"), std::string::npos);
  EXPECT_EQ(file("app.log").find("selectAndPolish"), std::string::npos);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(file("vte-sigint"), "");
}

// Ordinary applications keep pasting with Ctrl+V: the dictation replaces each editor's selected
// draft, and the user's clipboard is back afterwards.
TEST_F(PasteDesktopTest, QtAndGtkEditorsGetTheDictationAndTheClipboardBack) {
  auto copied = peer("clipboard-owner", {"own", "--type", "UTF8_STRING=user clipboard"});
  struct Editor {
    std::string name;
    std::vector<std::string> argv;
  };
  const std::vector<Editor> editors = {
      {"qt-editor", {VQ_ACCESSIBLE_EDITOR, "--out", (home / "qt-editor").string()}},
      {"gtk-editor", {"/usr/bin/python3", VQ_GTK_EDITOR, "--out", (home / "gtk-editor").string()}},
  };
  for (const auto& editor : editors) {
    SCOPED_TRACE(editor.name);
    std::filesystem::create_directories(home / editor.name);
    auto program = start(editor.name, editor.argv, {"QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(eventually([&] { return !file(editor.name + "/ready").empty(); }))
        << file(editor.name + ".log");
    injection->commit_all_via_clipboard("dictated into " + editor.name);
    ASSERT_TRUE(eventually([&] {
      return file(editor.name + "/text") == "dictated into " + editor.name;
    })) << file(editor.name + "/text");
    ASSERT_TRUE(eventually([&] { return holds(Selection::clipboard, "user clipboard"); }));
  }
}

// What the user copied in a Qt application comes back whole after a dictation into a Qt editor,
// every type byte for byte, however large (under the cap) and however slowly its owner hands it
// over, as long as it is handed over while the user speaks.
TEST_F(PasteDesktopTest, TheUsersLargeOrSlowClipboardComesBackWholeAfterADictation) {
  struct Case {
    const char* name;
    std::vector<std::string> ownerArgs;
  };
  const std::vector<Case> cases = {
      {"a 6.2 MB picture and its caption, handed over slowly",
       {"--image-bytes", "6200000", "--image-delay-ms", "550", "--text-bytes", "60"}},
      {"a picture handed over after a second",
       {"--image-bytes", "6200000", "--image-delay-ms", "1000"}},
      {"a 16 MiB text", {"--text-bytes", std::to_string(16u << 20)}},
      {"a 4 MiB text", {"--text-bytes", std::to_string(4u << 20)}},
  };
  auto editor = emptyQtEditor();
  ASSERT_TRUE(editor);
  const ReadLimits patient{30s, 120s};
  std::string dictatedSoFar;
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vqapp::testing::ScopedMemoryLog log;
    const std::string name = "owner-" + std::to_string(++round);
    std::filesystem::create_directories(home / name);
    std::vector<std::string> argv = {VQ_CLIPBOARD_OWNER, "--out", (home / name).string()};
    argv.insert(argv.end(), c.ownerArgs.begin(), c.ownerArgs.end());
    auto owner = start(name, argv, {"QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(eventually([&] { return !file(name + "/ready").empty(); })) << file(name + ".log");
    const ClipboardSnapshot before = clipboard->snapshot(Selection::clipboard, patient);
    ASSERT_TRUE(before.complete);
    ASSERT_GE(before.dataByType.size(), 1u);

    // As a dictation does: the reading starts at the press and ends while the user speaks,
    // the paste comes after the key is let go.
    paster->readAhead();
    ASSERT_TRUE(eventually([&] { return log->anyContains("clipboard: read ahead"); },
                           vq::test::limits::beyond(ClipboardPaster::kReadLimit)));
    paster->keyReleased();
    const std::string dictated = "dictation " + std::to_string(round) + " 中文\n第二行 ";
    const PasteResult result = injection->commitText(dictated);
    EXPECT_TRUE(result.pasted());
    EXPECT_FALSE(result.clipboardNotKept);
    dictatedSoFar += dictated;
    ASSERT_TRUE(eventually([&] { return file("qt-editor/text") == dictatedSoFar; }))
        << file("qt-editor/text") << "\n"
        << log->text();
    ASSERT_TRUE(eventually([&] {
      const auto after = clipboard->snapshot(Selection::clipboard, patient);
      return after.complete && after.dataByType == before.dataByType;
    })) << log->text();
    EXPECT_FALSE(log->anyContains("could not be"));
  }
}

// What the log says of the pastes: each that never arrived ("paste N into APP not pasted: WHY"),
// each keystroke another application's copy came before, each paste read late.
struct PasteLog {
  std::set<int> notPasted;  // paste numbers
  int takenMeanwhile = 0;
  int readLate = 0;

  explicit PasteLog(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      const auto at = line.find("clipboard: paste ");
      if (at == std::string::npos) continue;
      std::istringstream words(line.substr(at + 17));
      int number = 0;
      words >> number;
      if (line.find("another application took the clipboard") != std::string::npos) {
        ++takenMeanwhile;
      }
      if (line.find(" not pasted: ") != std::string::npos) notPasted.insert(number);
      if (line.find(" was read late") != std::string::npos) ++readLate;
    }
  }
};

// The editor's text, cut into the dictations ("<i>") and the copier's texts ("copier k") it is
// made of; anything else is returned as a piece of its own, "?" and the text.
std::vector<std::string> piecesOf(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::string::npos;
    if (text[at] == '<') {
      const auto close = text.find('>', at);
      if (close != std::string::npos && text.find_first_not_of("0123456789", at + 1) == close &&
          close > at + 1) {
        end = close + 1;
      }
    } else if (text.compare(at, 7, "copier ") == 0) {
      const auto digits = text.find_first_not_of("0123456789", at + 7);
      const auto stop = digits == std::string::npos ? text.size() : digits;
      if (stop > at + 7) end = stop;
    }
    if (end == std::string::npos) {
      pieces.push_back("?" + text.substr(at));
      break;
    }
    pieces.push_back(text.substr(at, end - at));
    at = end;
  }
  return pieces;
}

// What a failed check shows: the text around `piece`, and the log lines that hold `needle`.
std::string around(const std::string& text, const std::string& piece) {
  const auto at = text.find(piece);
  if (at == std::string::npos) return "(" + piece + " not in the text)";
  const auto from = at > 80 ? at - 80 : 0;
  return text.substr(from, 200);
}
std::string linesOf(const std::vector<std::string>& lines, const std::string& needle) {
  std::string out;
  for (const auto& line : lines) {
    if (line.find(needle) != std::string::npos) out += line + "\n";
  }
  return out;
}

TEST(PasteStressJudging, TheEditorsTextIsCutIntoItsPiecesWhateverItEndsWith) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {}},
      {"<0><1>copier 12<2>", {"<0>", "<1>", "copier 12", "<2>"}},
      {"<0>copier 3", {"<0>", "copier 3"}},  // ends with the copier's text
      {"<0>copier ", {"<0>", "?copier "}},
      {"<0><1", {"<0>", "?<1"}},
      {"<>x", {"?<>x"}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(piecesOf(text), pieces) << text;
}

// Six hundred dictations into a Qt editor while another client copies its own text every 50 to
// 400 ms. None of its copies is undone: once it has copied, the clipboard never shows its older
// copies again, and its last copy is what the clipboard holds in the end. A copy made in the
// instant between our keystroke and the editor's read is newer than the dictation, and the
// editor reads whatever is newest: that copy is pasted, and the dictation again after it (the log
// says so), or, when that keeps happening, lost. The log names every paste that never arrived and
// why; at most one in a hundred is lost. Foreign text, and disorder (an editor slower than the
// wait for it acts on a keystroke only once a later paste is up), only as far as the log reports
// them.
TEST_F(PasteDesktopTest, ACopierMeanwhileGetsNoCopyUndoneAndNothingForeignOtherwise) {
  auto editor = emptyQtEditor();
  ASSERT_TRUE(editor);
  vqapp::testing::ScopedMemoryLog log;
  auto copier = peer("copier", {"copier", "--count", "100000", "--seed", "26"});

  constexpr int kCommits = 600;
  for (int i = 0; i < kCommits; ++i) {
    injection->commit_all_via_clipboard("<" + std::to_string(i) + ">");
  }
  // Once the last paste is over, the clipboard follows the copier's copies.
  const auto latestCopy = [&] {
    const std::string copierLog = file("copier/log");
    const auto at = copierLog.rfind("copied ");
    return at == std::string::npos ? 0 : std::stoi(copierLog.substr(at + 7));
  };
  ASSERT_TRUE(eventually([&] {
    const int last = latestCopy();
    return holds(Selection::clipboard, "copier " + std::to_string(last)) && latestCopy() == last;
  })) << text(Selection::clipboard).value_or("<none>");
  copier->stop();
  const int copies = latestCopy();
  const PasteLog pastes(log->lines());

  // A paste counts once the editor read our text; on a loaded machine the editor may still be
  // inserting what it read. Each dictation not said to be lost shows in its text before it is
  // judged (or the wait runs out, and the judging below says which are missing).
  eventually(
      [&] {
        const std::string now = file("qt-editor/text");
        for (int i = 0; i < kCommits; ++i) {
          if (pastes.notPasted.count(i + 1) == 0 &&
              now.find("<" + std::to_string(i) + ">") == std::string::npos) {
            return false;
          }
        }
        return true;
      },
      vq::test::limits::kReaction);
  const std::string pasted = file("qt-editor/text");
  std::map<int, int> arrivals;
  int foreign = 0, disorder = 0, highest = -1;
  for (const auto& piece : piecesOf(pasted)) {
    ASSERT_NE(piece.front(), '?') << "neither a dictation nor the copier's: " << piece;
    if (piece.front() != '<') {
      ++foreign;
      continue;
    }
    const int i = std::stoi(piece.substr(1));
    if (++arrivals[i] > 1 || i < highest) ++disorder;
    highest = std::max(highest, i);
  }
  int lost = 0;
  for (int i = 0; i < kCommits; ++i) {
    if (arrivals.count(i) != 0) continue;
    ++lost;
    EXPECT_TRUE(pastes.notPasted.count(i + 1) != 0)
        << "<" << i << "> lost and not said: " << around(pasted, "<" + std::to_string(i - 1) + ">")
        << "\n"
        << linesOf(log->lines(), "paste " + std::to_string(i + 1) + " ");
  }
  EXPECT_LE(foreign, pastes.takenMeanwhile) << pasted;
  EXPECT_LE(disorder, static_cast<int>(pastes.notPasted.size()) + pastes.readLate) << pasted;
  EXPECT_LE(lost, kCommits / 100) << pasted << "\n" << log->text();
  std::cout << kCommits - lost << " of " << kCommits << " dictations arrived; " << copies
            << " copies meanwhile; " << pastes.notPasted.size() << " not pasted ("
            << pastes.takenMeanwhile << " after a copy), " << pastes.readLate << " read late; "
            << foreign << " foreign pieces, " << disorder << " out of order\n";

  // The copier's view of the clipboard before each of its copies. A copy the server refused
  // (the clipboard changed hands between the copier's reading of the time and its request) did
  // not happen.
  std::istringstream copierLog(file("copier/log"));
  int lastCopy = 0;
  for (std::string line; std::getline(copierLog, line);) {
    if (line.rfind("copied ", 0) == 0) {
      lastCopy = std::stoi(line.substr(7));
    } else if (line.rfind("refused ", 0) == 0) {
      std::cout << "copy " << line.substr(8) << " refused by the server\n";
    } else if (line.find(" copier ") != std::string::npos) {
      EXPECT_EQ(std::stoi(line.substr(line.rfind(' ') + 1)), lastCopy) << "undone: " << line;
    } else {
      EXPECT_NE(line.find(" <"), std::string::npos) << "neither ours nor its own: " << line;
    }
  }
  EXPECT_EQ(lastCopy, copies);
}

}  // namespace
}  // namespace vqapp
