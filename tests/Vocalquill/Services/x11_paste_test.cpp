// The X selections for real: the clipboard layer, the focused-window layer and the paste service
// on a private Xvfb display, against other X clients (selection_peer) that hold the clipboard,
// take the focus and paste, each in a process of its own. Every wait is a bounded wait for
// something to happen, never a measure of how fast it happens.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/active_window.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Services/text_injection_service.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/selection_peers.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_limits.hpp"
#include "tests/support/xvfb_server.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vqapp {
namespace {

using namespace std::chrono_literals;
using vq::test::ChildProcess;
using vq::test::eventually;
using vq::test::readText;
namespace limits = vq::test::limits;

// The budget of a snapshot that is to be read whole: long enough for any machine.
constexpr auto kWholeSnapshot = limits::kReaction;

using Data = decltype(ClipboardSnapshot::dataByType);
using Types = std::vector<std::string>;

// The bytes selection_peer serves for a --big type of `size` bytes.
std::string bigData(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return data;
}

class X11PasteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    clipboard = makeX11Clipboard();
    activeWindow = makeX11ActiveWindow();
  }

  std::unique_ptr<ChildProcess> startPeer(const std::string& name, std::vector<std::string> args) {
    const char* path = std::getenv("PATH");
    return vq::test::startSelectionPeer(
        VQ_SELECTION_PEER, dir / name, std::move(args),
        {"DISPLAY=" + xvfb.display(),
         std::string("PATH=") + (path != nullptr ? path : "/usr/bin")});
  }
  std::string peerFile(const std::string& peer, const std::string& file) {
    return readText(dir / peer / file);
  }

  Data clipboardData() {
    return clipboard->snapshot(Selection::clipboard, kWholeSnapshot).dataByType;
  }

  vq::test::XvfbServer xvfb;
  vq::test::TempDir dir;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<ActiveWindow> activeWindow;
};

// Every type and byte comes back as it was, large ones included (one travels in pieces both
// ways, one is handed over whole and read in pieces); a type the owner lists but has no data for
// is left out.
TEST_F(X11PasteTest, ASnapshotIsReadWholeAndPutBackAsItWas) {
  auto owner = startPeer(
      "owner", {"own", "--type", "text/plain=user text", "--type", "text/html=<b>user</b>", "--big",
                "application/x-vq-big=600000", "--big", "application/x-vq-whole=120001",
                "--refuse", "image/png"});
  const ClipboardSnapshot snapshot = clipboard->snapshot(Selection::clipboard, kWholeSnapshot);
  const Data expected = {{"text/plain", "user text"},
                         {"text/html", "<b>user</b>"},
                         {"application/x-vq-big", bigData(600000)},
                         {"application/x-vq-whole", bigData(120001)}};
  EXPECT_TRUE(snapshot.owned);
  EXPECT_TRUE(snapshot.complete);
  EXPECT_EQ(snapshot.dataByType, expected);

  const auto result = clipboard->offer("dictated", {Selection::clipboard}, {}, 0, {});
  ASSERT_TRUE(result.offer);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "owner" / "lost"); }));
  const ClipboardSnapshot offered = clipboard->snapshot(Selection::clipboard, kWholeSnapshot);
  EXPECT_EQ(offered.dataByType, (Data{{"UTF8_STRING", "dictated"}}));
  EXPECT_EQ(offered.derivedTypes, (Types{"text/plain;charset=utf-8", "text/plain", "STRING"}));

  std::promise<bool> restored;
  clipboard->restore(Selection::clipboard, snapshot, result.offer->mark,
                     [&](bool done) { restored.set_value(done); });
  EXPECT_TRUE(restored.get_future().get());
  EXPECT_EQ(clipboardData(), expected);
}

// A snapshot that is not whole says why and names what it left out. An owner that lists types
// and never delivers them costs the reader one answer's patience, not five seconds a type, and
// the text, read first, is kept even when the owner lists it last; a list longer than a snapshot
// keeps is said to be that, not late; data over the cap is left out at once.
TEST_F(X11PasteTest, ASnapshotSaysWhyItIsNotWholeAndWhatItLeftOut) {
  using Shortfall = ClipboardSnapshot::Shortfall;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Shortfall why;
    std::size_t kept;
    std::size_t missing;
    std::chrono::milliseconds patience;
  };
  std::vector<std::string> silent = {"own"}, many = {"own"};
  for (int i = 0; i < 20; ++i) {
    silent.insert(silent.end(), {"--silent", "application/x-silent-" + std::to_string(i)});
  }
  silent.insert(silent.end(), {"--type", "text/plain=user text"});
  for (int i = 0; i < 300; ++i) {
    many.insert(many.end(), {"--type", "application/x-many-" + std::to_string(i) + "=x"});
  }
  // One answer's patience is short only where the owner never answers: elsewhere a loaded
  // machine's slow owner must not turn the reason into "not served".
  const std::vector<Case> cases = {
      {"an owner that never delivers", silent, Shortfall::notServed, 1, 20, 300ms},
      {"three hundred types", many, Shortfall::tooManyTypes, 64, 64, kWholeSnapshot},
      {"a type over the cap",
       {"own", "--type", "text/plain=caption", "--big", "image/png=" + std::to_string(33u << 20)},
       Shortfall::tooLarge,
       1,
       1,
       kWholeSnapshot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = startPeer(std::string("owner-") + c.name, c.args);
    auto read = std::async(std::launch::async, [&] {
      return clipboard->snapshot(Selection::clipboard, ReadLimits{c.patience, kWholeSnapshot});
    });
    ASSERT_EQ(read.wait_for(limits::beyond(kWholeSnapshot)), std::future_status::ready);
    const ClipboardSnapshot snapshot = read.get();
    EXPECT_TRUE(snapshot.owned);
    EXPECT_FALSE(snapshot.complete);
    EXPECT_EQ(snapshot.shortfall, c.why);
    EXPECT_EQ(snapshot.dataByType.size(), c.kept);
    EXPECT_EQ(snapshot.missingTypes.size(), c.missing);
  }
}

// A client that starts forty transfers of our large text and takes none of them has a few of
// them running and the rest refused: another client's read is served at once, not once the
// stalled ones are dropped for idleness.
TEST_F(X11PasteTest, ARequestorThatStallsItsTransfersKeepsNoOtherFromReading) {
  const std::string large(600000, 'a');
  ASSERT_TRUE(clipboard->offer(large, {Selection::clipboard}, {}, 0, {}).offer);
  auto staller = startPeer("staller", {"stall", "--count", "40"});
  const int stalled = std::stoi(peerFile("staller", "transfers"));
  EXPECT_GT(stalled, 0);
  EXPECT_LT(stalled, 40);
  const ClipboardSnapshot snapshot = clipboard->snapshot(Selection::clipboard, 2s);
  EXPECT_TRUE(snapshot.complete);
  EXPECT_EQ(snapshot.dataByType, (Data{{"UTF8_STRING", large}}));
}

// The focused window's class is what the window system says; its requests count as the
// target's, another client's do not; another owner supersedes the offer and is never put under
// the user's old content.
TEST_F(X11PasteTest, RequestsAreTheTargetsAndANewerOwnerIsLeftAlone) {
  auto owner = startPeer("owner", {"own", "--type", "UTF8_STRING=old content"});
  const ClipboardSnapshot user = clipboard->snapshot(Selection::clipboard, kWholeSnapshot);
  auto target = startPeer("target", {"target", "--class", "vq-target,Vq-target"});
  const auto focused = activeWindow->current();
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->instance, "vq-target");
  EXPECT_EQ(focused->className, "Vq-target");

  const auto result = clipboard->offer("dictated", {Selection::clipboard},
                                       {{kKeyCodeV, kCommandFlag}}, focused->id, {});
  ASSERT_TRUE(result.offer);
  const auto state =
      clipboard->awaitOffer(result.offer->id, Clipboard::Await::request, limits::kReaction);
  EXPECT_EQ(state.requests, 1);
  ASSERT_TRUE(eventually([&] { return peerFile("target", "pasted") == "dictated\n"; }))
      << peerFile("target", "pasted");
  EXPECT_EQ(clipboardData().front().second, "dictated");  // a read by another client
  EXPECT_EQ(clipboard->offerState(result.offer->id).requests, 1);

  auto newer = startPeer("newer", {"own", "--type", "UTF8_STRING=newer content"});
  EXPECT_TRUE(
      clipboard->awaitOffer(result.offer->id, Clipboard::Await::supersession, limits::kReaction)
          .superseded);
  std::promise<bool> restored;
  clipboard->restore(Selection::clipboard, user, result.offer->mark,
                     [&](bool done) { restored.set_value(done); });
  EXPECT_FALSE(restored.get_future().get());
  EXPECT_EQ(clipboardData(), (Data{{"UTF8_STRING", "newer content"}}));
}

// Another client of the display: a window of its own, and the server's time as it reads it (by a
// property change, as an application gets the time of the user's key).
struct OtherClient {
  explicit OtherClient(const std::string& display) : d(XOpenDisplay(display.c_str())) {
    if (d == nullptr) return;
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, window, PropertyChangeMask);
    clipboardAtom = XInternAtom(d, "CLIPBOARD", False);
  }
  ~OtherClient() {
    if (d == nullptr) return;
    XDestroyWindow(d, window);
    XCloseDisplay(d);
  }
  Time now() {
    XChangeProperty(d, window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    do {
      XNextEvent(d, &event);
    } while (event.type != PropertyNotify);
    return event.xproperty.time;
  }
  // The clipboard's data for `target` as a paste asks for it (whole, not in pieces); none when
  // the owner has none for it.
  std::optional<std::string> convert(const char* target) {
    const Atom type = XInternAtom(d, target, False), property = XInternAtom(d, "VQ_TEST", False);
    XConvertSelection(d, clipboardAtom, type, property, window, CurrentTime);
    XEvent event;
    do {
      XNextEvent(d, &event);
    } while (event.type != SelectionNotify);
    if (event.xselection.property == None) return std::nullopt;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> bytes;
    if (XGetWindowProperty(d, window, property, 0, 1 << 20, True, AnyPropertyType, &actual,
                           &format, &count, &after, &data) == Success &&
        format == 8) {
      bytes = std::string(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return bytes;
  }
  // Takes the clipboard with `time`; whether the server made it the owner.
  bool takeClipboard(Time time) {
    XSetSelectionOwner(d, clipboardAtom, window, time);
    return XGetSelectionOwner(d, clipboardAtom) == window;
  }

  Display* d = nullptr;
  Window window = None;
  Atom clipboardAtom = None;
};

bool restoreOver(Clipboard& clipboard, const ClipboardSnapshot& snapshot, ClipboardMark since) {
  std::promise<bool> restored;
  clipboard.restore(Selection::clipboard, snapshot, since,
                    [&](bool done) { restored.set_value(done); });
  return restored.get_future().get();
}

// The owner is asked for its text once and its picture once: every other text and picture type
// it lists is served again from them (an owner that never answers for those costs nothing), the
// text converted where the type needs it. What this process put back is known without reading
// it through the display, until another client takes the clipboard.
TEST_F(X11PasteTest, TextAndPictureAreReadOnceAndServedUnderEveryName) {
  const std::string text = "Grüße, 使用者";
  auto owner = startPeer(
      "owner", {"own", "--silent", "STRING", "--type", "UTF8_STRING=" + text, "--silent",
                "COMPOUND_TEXT", "--silent", "text/plain", "--silent", "image/bmp", "--big", "image/png=1000", "--silent",
                "image/x-xpixmap", "--silent", "application/x-qt-image", "--type",
                "text/html=<b>caption</b>"});
  auto read = std::async(std::launch::async, [&] {
    return clipboard->snapshot(Selection::clipboard, ReadLimits{kWholeSnapshot, kWholeSnapshot});
  });
  ASSERT_EQ(read.wait_for(limits::beyond(kWholeSnapshot)), std::future_status::ready);
  const ClipboardSnapshot snapshot = read.get();
  EXPECT_TRUE(snapshot.complete);
  EXPECT_EQ(snapshot.dataByType, (Data{{"UTF8_STRING", text},
                                       {"image/png", bigData(1000)},
                                       {"text/html", "<b>caption</b>"}}));
  EXPECT_EQ(snapshot.derivedTypes,
            (Types{"STRING", "COMPOUND_TEXT", "text/plain", "image/bmp", "image/x-xpixmap",
                   "application/x-qt-image"}));
  EXPECT_FALSE(clipboard->heldByUs(Selection::clipboard));

  const auto result = clipboard->offer("dictated", {Selection::clipboard}, {}, 0, {});
  ASSERT_TRUE(result.offer);
  ASSERT_TRUE(restoreOver(*clipboard, snapshot, result.offer->mark));
  EXPECT_EQ(clipboard->heldByUs(Selection::clipboard), snapshot);

  OtherClient other(xvfb.display());
  ASSERT_NE(other.d, nullptr);
  EXPECT_EQ(other.convert("UTF8_STRING"), text);
  EXPECT_EQ(other.convert("text/plain"), text);
  EXPECT_EQ(other.convert("TEXT"), text);
  EXPECT_EQ(other.convert("STRING"), "Gr\xfc\xdf" "e, ???");
  const auto compound = other.convert("COMPOUND_TEXT");
  ASSERT_TRUE(compound);
  EXPECT_NE(compound->find("Gr"), std::string::npos);
  EXPECT_EQ(other.convert("image/png"), bigData(1000));
  // Qt's own picture type is PNG: the kept bytes as they are, not decoded and made again.
  EXPECT_EQ(other.convert("application/x-qt-image"), bigData(1000));
  // Bytes that are no picture are not made into another picture type.
  EXPECT_EQ(other.convert("image/bmp"), std::nullopt);

  ASSERT_TRUE(other.takeClipboard(other.now()));
  EXPECT_FALSE(clipboard->heldByUs(Selection::clipboard));
}

// A client that read the time before a restore (an application at the user's copy key) and
// asks for the clipboard after it still gets it: the restore takes the clipboard at the earliest
// time after the change it undoes, so the user's copy is never refused for being older.
TEST_F(X11PasteTest, ACopyTimedBeforeARestoreStillTakesTheClipboard) {
  auto owner = startPeer("owner", {"own", "--type", "UTF8_STRING=user text"});
  const ClipboardSnapshot user = clipboard->snapshot(Selection::clipboard, kWholeSnapshot);
  const auto result = clipboard->offer("dictated", {Selection::clipboard}, {}, 0, {});
  ASSERT_TRUE(result.offer);

  OtherClient other(xvfb.display());
  ASSERT_NE(other.d, nullptr);
  const Time pressed = other.now();
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(restoreOver(*clipboard, user, result.offer->mark));
  EXPECT_TRUE(other.takeClipboard(pressed));
}

// A client that read the time just before our offer may take the clipboard with the very time of
// the offer (the server accepts an equal time). That is still a change of its own: nothing is put
// back over it.
TEST_F(X11PasteTest, AnOwnerWithTheTimeOfOurOfferIsLeftAlone) {
  OtherClient other(xvfb.display());
  ASSERT_NE(other.d, nullptr);
  ClipboardSnapshot old;
  old.dataByType = {{"text/plain", "old content"}};
  old.owned = true;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const Time before = other.now();
    const auto result = clipboard->offer("dictated", {Selection::clipboard}, {}, 0, {});
    ASSERT_TRUE(result.offer);
    // Refused unless the offer fell in the same millisecond.
    if (!other.takeClipboard(before)) continue;
    EXPECT_FALSE(restoreOver(*clipboard, old, result.offer->mark));
    EXPECT_EQ(XGetSelectionOwner(other.d, other.clipboardAtom), other.window);
    return;
  }
  GTEST_SKIP() << "no offer fell in the same millisecond as the other client's time";
}

// The paste as dictation makes it, with the real layers: a target that asks for the clipboard
// late (half a second; three seconds, past the paste's patience, as on a loaded machine) still
// gets the dictated text, never the user's old clipboard, and the user's content comes back
// after it did.
TEST_F(X11PasteTest, ASlowTargetPastesTheDictationAndTheClipboardComesBackAfter) {
  auto owner = startPeer("owner", {"own", "--type", "UTF8_STRING=what the user copied"});
  auto main = std::make_shared<SerialQueue>("test.main");
  TextInjectionService service(ClipboardPaster::create({main, clipboard, activeWindow, nullptr}));
  for (const char* delay : {"500", "3000"}) {
    SCOPED_TRACE(delay);
    vqapp::testing::ScopedMemoryLog log;
    const std::string name = std::string("target-") + delay;
    auto target = startPeer(name, {"target", "--delay-ms", delay});
    const PasteResult result = service.commitText("dictated words");
    EXPECT_EQ(result.pasted(), std::string(delay) == "500");
    ASSERT_TRUE(eventually([&] { return peerFile(name, "pasted") == "dictated words\n"; }))
        << peerFile(name, "pasted");
    EXPECT_EQ(peerFile(name, "keys"), "v 4\n");  // Ctrl+V
    ASSERT_TRUE(eventually([&] {
      return clipboardData() == Data{{"UTF8_STRING", "what the user copied"}};
    })) << log->text();
    EXPECT_EQ(log->anyContains("was read late"), !result.pasted()) << log->text();
  }
}

// A target that never asks for the text: the paste says so, naming the application; the text
// can be pasted by hand from the primary selection (what a middle click pastes); the user's
// clipboard is back once the hold for a late target is over.
TEST_F(X11PasteTest, TextATargetNeverReadsIsLeftToPasteByHandAndTheClipboardComesBack) {
  auto owner = startPeer("owner", {"own", "--type", "UTF8_STRING=what the user copied"});
  auto target = startPeer("target", {"target", "--class", "vq-deaf,Vq-deaf", "--deaf"});
  auto main = std::make_shared<SerialQueue>("test.main");
  TextInjectionService service(ClipboardPaster::create({main, clipboard, activeWindow, nullptr}));
  vqapp::testing::ScopedMemoryLog log;

  const PasteResult result = service.commitText("dictated words");
  EXPECT_EQ(result.outcome, PasteResult::Outcome::unread);
  EXPECT_EQ(result.application, "Vq-deaf");
  ASSERT_EQ(result.leftOn, Selection::primary);
  EXPECT_EQ(plainTextOf(clipboard->snapshot(Selection::primary, kWholeSnapshot)), "dictated words");
  EXPECT_EQ(peerFile("target", "keys"), "v 4\n");
  EXPECT_TRUE(log->anyContains("clipboard: paste 1: Vq-deaf has not asked for the text"));
  ASSERT_TRUE(eventually([&] {
    return clipboardData() == Data{{"UTF8_STRING", "what the user copied"}};
  })) << log->text();
  EXPECT_TRUE(log->anyContains("paste 1 into Vq-deaf not pasted: it never asked for the text"));
  EXPECT_EQ(plainTextOf(clipboard->snapshot(Selection::primary, kWholeSnapshot)), "dictated words");
}

// The keys reach each kind of application with exactly their modifiers, and the text is where
// that key pastes from.
TEST_F(X11PasteTest, EachApplicationGetsItsOwnPasteKey) {
  struct Case {
    const char* classes;
    const char* key;  // as the target saw it: key name and modifier state
  };
  const std::vector<Case> cases = {
      {"vq-editor,Vq-editor", "v 4\n"},    // Ctrl+V
      {"lxterminal,Lxterminal", "v 5\n"},  // Ctrl+Shift+V
      {"xterm,XTerm", "Insert 1\n"},       // Shift+Insert, from the primary selection
  };
  auto main = std::make_shared<SerialQueue>("test.main");
  TextInjectionService service(ClipboardPaster::create({main, clipboard, activeWindow, nullptr}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.classes);
    const std::string name = std::string("target-") + c.classes;
    auto target = startPeer(name, {"target", "--class", c.classes});
    service.commit_all_via_clipboard(c.classes);
    ASSERT_TRUE(eventually([&] {
      return peerFile(name, "pasted") == std::string(c.classes) + "\n";
    })) << peerFile(name, "pasted");
    EXPECT_EQ(peerFile(name, "keys"), c.key);
  }
}

// A clipboard owner that lists twenty types and never delivers them: the commit goes through
// without the main thread (here it never runs) and waits for the owner one answer's patience, not
// one per type; nothing could be read, so the dictated text stays instead of an empty clipboard.
TEST_F(X11PasteTest, ACommitAgainstAnOwnerThatNeverDeliversNeedsNoMainThread) {
  std::vector<std::string> args = {"own"};
  for (int i = 0; i < 20; ++i) {
    args.insert(args.end(), {"--silent", "application/x-silent-" + std::to_string(i)});
  }
  auto owner = startPeer("owner", args);
  auto target = startPeer("target", {"target"});
  auto main = std::make_shared<vqapp::testing::ManualQueue>();
  TextInjectionService service(ClipboardPaster::create({main, clipboard, activeWindow, nullptr}));
  vqapp::testing::ScopedMemoryLog log;

  auto commit = std::async(std::launch::async,
                           [&] { return service.commit_all_via_clipboard("dictated words"); });
  // The commit reads within its limit, then waits out the target's patience.
  ASSERT_EQ(commit.wait_for(
                limits::beyond(ClipboardPaster::kReadLimit + ClipboardPaster::kRequestPatience)),
            std::future_status::ready);
  EXPECT_EQ(commit.get(), InjectionResult{InjectionResult::ok{}});
  ASSERT_TRUE(eventually([&] { return peerFile("target", "pasted") == "dictated words\n"; }));
  EXPECT_TRUE(
      log->anyContains("clipboard: the clipboard could not be read whole (the application that "
                       "holds it did not hand it over in time); 0 types kept"));

  main->advance(5s);
  EXPECT_TRUE(log->anyContains("nothing of the clipboard could be read; the pasted text stays"));
  EXPECT_EQ(clipboardData().front().second, "dictated words");
}

}  // namespace
}  // namespace vqapp
