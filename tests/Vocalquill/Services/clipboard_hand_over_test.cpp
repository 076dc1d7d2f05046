// The clipboard we hold for the user, handed at quit to the desktop's clipboard manager: the
// clipboard layer on a private Xvfb display, the user's application (selection_peer) and a
// clipboard manager (clipboard_manager) each in a process of its own. The layer's end stands for
// the process's: its connection closes and its window goes. Every wait is a bounded wait for
// something to happen, never a measure of how fast it happens.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/selection_peers.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_limits.hpp"
#include "tests/support/xvfb_server.hpp"

#include <X11/Xlib.h>

namespace vqapp {
namespace {

using vq::test::ChildProcess;
using vq::test::eventually;
using vq::test::readText;
namespace limits = vq::test::limits;
namespace fs = std::filesystem;

using Data = decltype(ClipboardSnapshot::dataByType);

// What the user copied: text with characters beyond ASCII, markup, and a picture large enough
// to travel in pieces both ways.
const std::vector<std::string> kUserCopy = {"own",
                                            "--type",
                                            "UTF8_STRING=使用者複製的文字 user's text",
                                            "--type",
                                            "text/html=<b>user</b>",
                                            "--big",
                                            "image/png=700000"};

// The layer's hand-over at quit may take ten seconds at most; the test waits longer.
const auto kHandOverPatience = limits::beyond(std::chrono::seconds(10));

class ClipboardHandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    previousSink = setLogSink(logs);
    clipboard = makeX11Clipboard();
  }
  void TearDown() override { setLogSink(previousSink); }

  std::unique_ptr<ChildProcess> start(const char* program, const std::string& name,
                                      std::vector<std::string> args) {
    const char* path = std::getenv("PATH");
    return vq::test::startSelectionPeer(
        program, dir / name, std::move(args),
        {"DISPLAY=" + xvfb.display(),
         std::string("PATH=") + (path != nullptr ? path : "/usr/bin")});
  }

  // What the clipboard serves, read whole by a client of its own (not the layer under test, which
  // may be gone).
  ClipboardSnapshot served() {
    return makeX11Clipboard()->snapshot(Selection::clipboard, limits::kReaction);
  }
  Window clipboardOwner() {
    ::Display* d = XOpenDisplay(xvfb.display().c_str());
    const Window owner = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
    XCloseDisplay(d);
    return owner;
  }

  // Runs the hand-over as the app does at quit; false when it did not come back in time.
  bool handOver() {
    auto done = std::async(std::launch::async, [this] { clipboard->handOverAtQuit(); });
    return done.wait_for(kHandOverPatience) == std::future_status::ready;
  }

  // The user's copy, read, replaced by a dictation and put back: the layer holds it now.
  Data holdUsersCopy(const std::string& name = "user-app") {
    auto owner = start(VQ_SELECTION_PEER, name, kUserCopy);
    const ClipboardSnapshot copy = clipboard->snapshot(Selection::clipboard, limits::kReaction);
    EXPECT_TRUE(copy.complete);
    const auto offer = clipboard->offer("dictated", {Selection::clipboard}, {}, 0, {});
    EXPECT_TRUE(offer.offer);
    if (!offer.offer) return {};
    EXPECT_TRUE(eventually([&] { return fs::exists(dir / name / "lost"); }));
    std::promise<bool> restored;
    clipboard->restore(Selection::clipboard, copy, offer.offer->mark,
                       [&](bool put) { restored.set_value(put); });
    EXPECT_TRUE(restored.get_future().get());
    return copy.dataByType;
  }

  vq::test::XvfbServer xvfb;
  vq::test::TempDir dir;
  std::shared_ptr<testing::MemoryLogSink> logs = std::make_shared<testing::MemoryLogSink>();
  std::shared_ptr<LogSink> previousSink;
  std::shared_ptr<Clipboard> clipboard;
};

// What the layer holds for the user at quit, the user's copy put back or a dictation left there,
// is served by the clipboard manager after the layer is gone, every type byte for byte, whether
// the manager asks for the types one by one or all in one request.
TEST_F(ClipboardHandOverTest, WhatWeHoldIsServedByTheManagerAfterWeAreGone) {
  struct Case {
    const char* name;
    bool putBack;
    const char* managerPart;
  };
  const Case cases[] = {
      {"the user's copy put back", true, "keep"},
      {"a dictation left", false, "keep"},
      {"the user's copy put back, asked for in one request", true, "keep-multiple"},
      {"a dictation left, asked for in one request", false, "keep-multiple"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "manager-" + std::to_string(++run);
    Data held;
    if (c.putBack) {
      held = holdUsersCopy("user-app-" + std::to_string(run));
      ASSERT_EQ(held.size(), 3u);
    } else {
      ASSERT_TRUE(clipboard->offer("口述的文字 dictated", {Selection::clipboard}, {}, 0, {}).offer);
      held = served().dataByType;
      ASSERT_FALSE(held.empty());
    }
    EXPECT_EQ(served().dataByType, held);
    auto manager = start(VQ_CLIPBOARD_MANAGER, folder, {c.managerPart});
    const Window managerWindow = std::stoul(readText(dir / folder / "ready"));

    ASSERT_TRUE(handOver());
    EXPECT_TRUE(logs->anyContains("handed to the clipboard manager")) << logs->text();
    EXPECT_FALSE(readText(dir / folder / "saved").empty());
    clipboard.reset();

    // The manager takes the clipboard once it has answered, a moment after we may be gone.
    EXPECT_TRUE(eventually([&] { return clipboardOwner() == managerWindow; }))
        << "owner " << clipboardOwner() << ", manager " << managerWindow;
    const ClipboardSnapshot after = served();
    EXPECT_TRUE(after.complete);
    EXPECT_EQ(after.dataByType, held);
    clipboard = makeX11Clipboard();
  }
}

// Where no clipboard manager runs, the hand-over costs nothing and says why; the clipboard ends
// with us, as it always did. With the clipboard another application's, a manager that runs is
// not asked at all: the application keeps serving its own.
TEST_F(ClipboardHandOverTest, NothingIsAskedWhereNoManagerRunsOrWeHoldNothing) {
  holdUsersCopy();
  ASSERT_TRUE(handOver());
  EXPECT_TRUE(logs->anyContains("no clipboard manager runs")) << logs->text();
  EXPECT_FALSE(logs->anyContains("handed to the clipboard manager")) << logs->text();

  auto manager = start(VQ_CLIPBOARD_MANAGER, "manager", {"keep"});
  auto other = start(VQ_SELECTION_PEER, "other-app", {"own", "--type", "UTF8_STRING=theirs"});
  ASSERT_TRUE(eventually([&] { return served().dataByType == Data{{"UTF8_STRING", "theirs"}}; }));
  ASSERT_TRUE(handOver());
  // The hand-over waits for the manager's answer, written after "saved": none came.
  EXPECT_FALSE(fs::exists(dir / "manager" / "saved"));
  EXPECT_FALSE(fs::exists(dir / "other-app" / "lost"));
  clipboard.reset();
  EXPECT_EQ(served().dataByType, (Data{{"UTF8_STRING", "theirs"}}));
}

// A manager that takes the request and never answers holds the quit up for its bound only, and
// the log says so.
TEST_F(ClipboardHandOverTest, AManagerThatNeverAnswersIsGivenUpOnAndLogged) {
  holdUsersCopy();
  auto manager = start(VQ_CLIPBOARD_MANAGER, "manager", {"silent"});
  ASSERT_TRUE(handOver());
  EXPECT_TRUE(logs->anyContains("the clipboard manager did not answer within")) << logs->text();
  EXPECT_FALSE(logs->anyContains("handed to the clipboard manager")) << logs->text();
}

}  // namespace
}  // namespace vqapp
