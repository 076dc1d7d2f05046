// The user's clipboard kept over a dictation as its content, against real owners: a Qt
// application's "Copy Image" of a screen-sized picture, a GTK application's copied picture and
// text, a text at the size cap under every name Qt gives it, an owner that never hands anything
// over. After the dictation every type the owner offered is served again, as a GTK application
// pastes it. On an Xvfb desktop of the test's own with a window manager; every wait is a bounded
// wait for something to happen, never a measure of how fast it happens.

// gtest and our headers first: Xlib defines macros (None, Bool, Status) that collide with them.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Testing/memory_log_sink.hpp"
#include "Vocalquill/Platform/active_window.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Services/text_injection_service.hpp"
#include "tests/Vocalquill/App/clipboard_owner_bytes.hpp"
#include "tests/support/accessible_desktop.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/selection_peers.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_limits.hpp"

namespace vqapp {
namespace {

using namespace std::chrono_literals;
using vq::test::ChildProcess;
using vq::test::eventually;
using vq::test::readText;
namespace limits = vq::test::limits;

// What the clipboard serves, as a GTK application reads it: its list of types, and each type's
// data (none: the owner said it has none).
struct Served {
  std::vector<std::string> targets;
  std::map<std::string, std::optional<std::string>> data;
};

// Types that describe the selection or act on it, and types whose data is no byte string.
bool carriesData(const std::string& type) {
  static const std::vector<std::string> kNot = {
      "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
      "INSERT_PROPERTY", "TEXT", "PIXMAP", "BITMAP"};
  return std::find(kNot.begin(), kNot.end(), type) == kNot.end();
}

// The picture the owners copy, as QImage holds it.
QImage expectedPicture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      line[x] = vq::test::clipboardOwnerPixel(static_cast<std::uint32_t>(x),
                                              static_cast<std::uint32_t>(y),
                                              static_cast<std::uint32_t>(width),
                                              static_cast<std::uint32_t>(height));
    }
  }
  return image;
}

std::string withoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

QImage decoded(const std::string& bytes) {
  QImage image;
  image.loadFromData(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

class ClipboardContentDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop.failure().empty()) GTEST_SKIP() << desktop.failure();
    ASSERT_TRUE(desktop.startWindowManager());
    setenv("DISPLAY", desktop.display().c_str(), 1);
    clipboard = makeX11Clipboard();
    activeWindow = makeX11ActiveWindow();
    paster = ClipboardPaster::create({main, clipboard, activeWindow, nullptr});
    injection = std::make_shared<TextInjectionService>(paster);
  }

  std::unique_ptr<ChildProcess> start(const std::string& name, std::vector<std::string> argv,
                                      std::vector<std::string> extraEnv = {}) {
    auto env = desktop.environment(home / (name + "-home"));
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    auto child = std::make_unique<ChildProcess>(
        std::move(argv), env, ChildProcess::Output{{}, (home / (name + ".log")).string()});
    EXPECT_TRUE(child->started()) << name;
    return child;
  }
  std::string file(const std::string& name) { return readText(home / name); }

  // Every type the clipboard lists, each one read, by a GTK application.
  Served readAsGtk() {
    Served served;
    const std::string name = "reader-" + std::to_string(++reads_);
    std::filesystem::create_directories(home / name);
    const auto env = desktop.environment(home / (name + "-home"));
    const auto patience = std::chrono::ceil<std::chrono::seconds>(limits::kReaction);
    vq::test::runUntilEnd({"/usr/bin/python3", VQ_GTK_CLIPBOARD, "read", "--out",
                           (home / name).string()},
                          env, patience);
    std::istringstream lines(file(name + "/targets"));
    std::vector<std::string> wanted = {"read", "--out", (home / name).string()};
    for (std::string line; std::getline(lines, line);) {
      served.targets.push_back(line);
      if (carriesData(line)) wanted.push_back(line);
    }
    wanted.insert(wanted.begin(), {"/usr/bin/python3", VQ_GTK_CLIPBOARD});
    vq::test::runUntilEnd(wanted, env, patience);
    for (std::size_t i = 3 + 2; i < wanted.size(); ++i) {
      const auto data = home / name / ("data-" + std::to_string(i - 5));
      served.data[wanted[i]] =
          std::filesystem::exists(data) ? std::optional(readText(data)) : std::nullopt;
    }
    return served;
  }

  // A dictation into an empty Qt editor while `owner`'s content is on the clipboard: the
  // reading starts at the press and ends while the user speaks, the key is let go, the text is
  // pasted. The paste's result.
  PasteResult dictate(const std::string& text) {
    vqapp::testing::ScopedMemoryLog log;
    paster->readAhead();
    EXPECT_TRUE(eventually([&] { return log->anyContains("clipboard: read ahead"); },
                           limits::beyond(ClipboardPaster::kReadLimit)));
    paster->keyReleased();
    return injection->commitText(text);
  }

  std::unique_ptr<ChildProcess> emptyQtEditor() {
    std::filesystem::create_directories(home / "qt-editor");
    auto editor = start(
        "qt-editor", {VQ_ACCESSIBLE_EDITOR, "--out", (home / "qt-editor").string(), "--text", ""},
        {"QT_QPA_PLATFORM=xcb"});
    if (eventually([&] { return !file("qt-editor/ready").empty(); })) return editor;
    ADD_FAILURE() << "the editor did not start: " << file("qt-editor.log");
    return nullptr;
  }

  vq::test::AccessibleDesktop desktop;
  vq::test::TempDir home;
  std::shared_ptr<SerialQueue> main = std::make_shared<SerialQueue>("test.main");
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<ActiveWindow> activeWindow;
  std::shared_ptr<ClipboardPaster> paster;
  std::shared_ptr<TextInjectionService> injection;

 private:
  int reads_ = 0;
};

// After a dictation the clipboard serves every type its owner offered, with no word of anything
// lost: the picture's PNG byte for byte and every other picture type decoding to the same
// pixels (a lossy one to a picture of the same size), the text under every text name, other
// types as they were.
TEST_F(ClipboardContentDesktopTest, EveryTypeTheOwnerOfferedIsServedAgainAfterADictation) {
  constexpr int kWidth = 1920, kHeight = 1080;
  const QImage picture = expectedPicture(kWidth, kHeight);
  {
    std::string rgb;
    rgb.reserve(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const QRgb pixel = picture.pixel(x, y);
        rgb += {static_cast<char>(qRed(pixel)), static_cast<char>(qGreen(pixel)),
                static_cast<char>(qBlue(pixel))};
      }
    }
    std::ofstream(home / "picture.rgb", std::ios::binary) << rgb;
  }
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  struct Case {
    const char* name;
    std::vector<std::string> argv;  // the owner; it writes "ready" to the folder after --out
  };
  const std::vector<Case> cases = {
      {"a Qt application's Copy Image", {VQ_CLIPBOARD_OWNER, "--qimage", size}},
      {"a GTK application's copied picture",
       {"/usr/bin/python3", VQ_GTK_CLIPBOARD, "own", "--picture", (home / "picture.rgb").string(),
        size}},
      {"a GTK application's copied text",
       {"/usr/bin/python3", VQ_GTK_CLIPBOARD, "own", "--text", "copied in GTK, line one\nline 2"}},
      {"a text at the size cap, under every name Qt gives it",
       {VQ_CLIPBOARD_OWNER, "--text-bytes", std::to_string(32u << 20)}},
  };
  auto editor = emptyQtEditor();
  ASSERT_TRUE(editor);
  std::string dictatedSoFar;
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "owner-" + std::to_string(++round);
    std::filesystem::create_directories(home / name);
    std::vector<std::string> argv = c.argv;
    argv.insert(argv.begin() + (argv.front() == "/usr/bin/python3" ? 3 : 1),
                {"--out", (home / name).string()});
    auto owner = start(name, argv, {"QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(eventually([&] { return !file(name + "/ready").empty(); })) << file(name + ".log");
    const Served before = readAsGtk();
    ASSERT_FALSE(before.data.empty()) << file(name + ".log");

    vqapp::testing::ScopedMemoryLog log;
    const std::string dictated = "dictation " + std::to_string(round) + " ";
    const PasteResult result = dictate(dictated);
    EXPECT_TRUE(result.pasted());
    EXPECT_FALSE(result.clipboardNotKept) << log->text();
    dictatedSoFar += dictated;
    ASSERT_TRUE(eventually([&] { return file("qt-editor/text") == dictatedSoFar; }))
        << file("qt-editor/text");
    // The owner lost the clipboard to the dictation; what comes back is served by us.
    ASSERT_TRUE(eventually([&] {
      const auto held = clipboard->heldByUs(Selection::clipboard);
      return held && plainTextOf(*held) != dictated;
    })) << log->text();

    const Served after = readAsGtk();
    // Every type the owner had data for is offered again.
    for (const auto& [type, data] : before.data) {
      if (!data) continue;
      EXPECT_NE(std::find(after.targets.begin(), after.targets.end(), type), after.targets.end())
          << type << " is no longer offered";
    }
    for (const auto& [type, data] : before.data) {
      SCOPED_TRACE(type);
      if (!data) continue;
      const auto again = after.data.find(type);
      ASSERT_TRUE(again != after.data.end() && again->second) << "not served again";
      if (type.starts_with("text/plain")) {
        // GTK writes these with the line breaks of MIME text (CR LF), Qt as they are: the same
        // text either way.
        EXPECT_TRUE(withoutCarriageReturns(*again->second) == withoutCarriageReturns(*data))
            << "not the same text: " << again->second->substr(0, 80) << " | "
            << data->substr(0, 80);
        continue;
      }
      if (!type.starts_with("image/") || type == "image/png") {
        EXPECT_TRUE(*again->second == *data) << "not the same bytes";
        continue;
      }
      const QImage owners = decoded(*data), ours = decoded(*again->second);
      if (owners.isNull()) continue;  // no picture type Qt reads
      ASSERT_FALSE(ours.isNull());
      if (owners == picture) {
        EXPECT_TRUE(ours == picture) << "not the same pixels";
      } else {
        EXPECT_EQ(ours.size(), owners.size());
      }
    }
    EXPECT_FALSE(log->anyContains("could not be")) << log->text();
  }
}

// An owner that lists its types and never hands any of them over: the dictation arrives all the
// same, and the paste says what of the clipboard could not be kept.
TEST_F(ClipboardContentDesktopTest, AnOwnerThatNeverAnswersCostsTheDictationNothingButIsToldOf) {
  auto owner = vq::test::startSelectionPeer(
      VQ_SELECTION_PEER, home / "owner",
      {"own", "--silent", "UTF8_STRING", "--silent", "image/png"},
      desktop.environment(home / "owner-home"));
  auto editor = emptyQtEditor();
  ASSERT_TRUE(editor);
  paster->readAhead();
  paster->keyReleased();
  const PasteResult result = injection->commitText("dictated over a silent owner");
  EXPECT_TRUE(result.pasted());
  EXPECT_EQ(result.clipboardNotKept,
            (PasteResult::Unkept{ContentKind::picture, ClipboardSnapshot::Shortfall::notServed}));
  ASSERT_TRUE(
      eventually([&] { return file("qt-editor/text") == "dictated over a silent owner"; }))
      << file("qt-editor/text");
}

}  // namespace
}  // namespace vqapp
