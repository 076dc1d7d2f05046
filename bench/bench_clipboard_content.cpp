// What the user's clipboard costs a dictation, through the whole application: desktop_polish_app
// (the real start-up, coordinator, X clipboard and key layers; the system recogniser scripted to
// hear a transcript as soon as a dictation starts) on a desktop of its own (Xvfb and openbox), a
// Qt editor focused, the right Super key held for a second through XTest and let go. Each round
// runs a dictation with an empty clipboard and then one with the content, for each content:
//
// - a 1920x1080 picture copied in a Qt application (clipboard_owner --qimage: every picture type
//   Qt writes, each encoded on request in the owner's event loop, and a caption);
// - a 16 MiB text copied in a Qt application (clipboard_owner --text-bytes);
// - an owner that lists its types and never answers for any (selection_peer own --silent).
//
// The Qt owners keep running once the paste took the clipboard, as applications do, and end
// once the dictation has settled. Once per round the picture's owner is also read by this
// program for its image/png alone, the way any application pastes it. Measured:
//
// - key release to the text in the editor; per round, the content's time over (or, for the owner
//   that never answers, minus) the empty clipboard's just before it. Targets: at most 1.2 times
//   for the picture and the text, at most 0.5 s more for the owner that never answers (medians).
// - the longest stall of the picture owner's event loop while it served a dictation (its 10 ms
//   timer, --stall-out), against the stall a plain read of its image/png causes. Target: at most
//   1.5 times that, plus 0.1 s (the longest of the rounds, each).
// - the application's CPU time (user and system, all its threads) from before the owner copies
//   to when the dictation has settled, over the empty clipboard's. Targets: at most 60 ms more
//   with the picture, 150 ms more with the text (medians).
// - the memory the application holds once the dictation has settled (the user's content kept for
//   the next paste): its resident size then, minus its resident size before the owner copied.
//   The application runs with glibc's mmap threshold fixed at its start value (128 KiB), so a
//   large buffer it frees goes back to the system at once and the resident size shows what is
//   held, not what the allocator kept for later. Target: at most 1.5 times the content's size
//   (the picture: its PNG and caption; the text: its bytes), the largest of the rounds.
//
// Usage: bench_clipboard_content [rounds, default 3]

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_measure.hpp"
#include "bench/bench_target.hpp"
#include "tests/support/accessible_desktop.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

// Last: the X11 headers define macros (None, Bool, Status) that clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using vq::test::ChildProcess;

constexpr const char* kTranscript = "clipboard bench words";
constexpr auto kSpeaking = 1s;
constexpr std::size_t kTextBytes = 16u << 20;
constexpr const char* kPictureSize = "1920x1080";
// Past the overlay's dismissal (1.5 s after the text) and the clipboard's restore.
constexpr auto kSettleAtLeast = 2500ms;
// Bounds of every wait: an owner that never answers, a hung program, a machine under load.
constexpr auto kTextPatience = 30s;
constexpr auto kSettlePatience = 10s;
constexpr auto kReadPatience = 30s;

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// ---- The application's process, from /proc --------------------------------------------------

// User and system time of the whole process, its ended threads included, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state (3) ... utime (14), stime (15).
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  }
  return 0;
}

// Waits at least `atLeast`, then until the process's CPU time stays put for 400 ms; false when it
// never does within the patience.
bool settle(pid_t pid, std::chrono::milliseconds atLeast) {
  std::this_thread::sleep_for(atLeast);
  const auto start = Steady::now();
  double last = cpuSeconds(pid);
  auto quietSince = Steady::now();
  while (Steady::now() - start < kSettlePatience) {
    std::this_thread::sleep_for(50ms);
    const double now = cpuSeconds(pid);
    if (now != last) {
      last = now;
      quietSince = Steady::now();
    } else if (Steady::now() - quietSince >= 400ms) {
      return true;
    }
  }
  return false;
}

// ---- This program's own X client: the key, the clipboard cleared, a plain read ----------------

class XClient {
 public:
  explicit XClient(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
    if (x_ == nullptr) return;
    window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(x_, window_, PropertyChangeMask);
    clipboard_ = XInternAtom(x_, "CLIPBOARD", False);
    incr_ = XInternAtom(x_, "INCR", False);
    property_ = XInternAtom(x_, "VQ_BENCH_READ", False);
    XSync(x_, False);
  }
  ~XClient() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ok() const { return x_ != nullptr; }

  void key(KeySym key, bool down) {
    XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, key), down ? True : False, CurrentTime);
    XSync(x_, False);
  }

  // Nobody owns the clipboard afterwards.
  void clearClipboard() {
    XSetSelectionOwner(x_, clipboard_, 0, CurrentTime);
    XSync(x_, False);
  }

  // The clipboard's `type`, read as any application reads one type (large data incrementally);
  // none when it was refused or did not all come within the patience.
  std::optional<std::string> read(const char* type) {
    const Atom target = XInternAtom(x_, type, False);
    XDeleteProperty(x_, window_, property_);
    XConvertSelection(x_, clipboard_, target, property_, window_, CurrentTime);
    XFlush(x_);
    const auto deadline = Steady::now() + kReadPatience;
    bool incremental = false;
    std::string bytes;
    while (Steady::now() < deadline) {
      XEvent event;
      if (!nextEvent(event, deadline)) break;
      if (!incremental && event.type == SelectionNotify) {
        if (event.xselection.property == 0) return std::nullopt;
        Atom kind = 0;
        if (!take(bytes, kind)) return std::nullopt;
        if (kind != incr_) return bytes;
        incremental = true;  // the size came; the chunks follow, each on a new value
        bytes.clear();
      } else if (incremental && event.type == PropertyNotify &&
                 event.xproperty.atom == property_ && event.xproperty.state == PropertyNewValue) {
        std::string chunk;
        Atom kind = 0;
        if (!take(chunk, kind)) return std::nullopt;
        if (chunk.empty()) return bytes;
        bytes += chunk;
      }
    }
    return std::nullopt;
  }

 private:
  bool nextEvent(XEvent& event, Steady::time_point deadline) {
    while (XPending(x_) == 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) return false;
      pollfd fd{ConnectionNumber(x_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
    XNextEvent(x_, &event);
    return true;
  }

  // The property's whole value, deleted as it is read.
  bool take(std::string& bytes, Atom& kind) {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_, window_, property_, 0, 0x7fffffff / 4, True, AnyPropertyType, &kind,
                           &format, &items, &after, &data) != Success) {
      return false;
    }
    const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? 2 : 1;
    if (data != nullptr) {
      bytes.assign(reinterpret_cast<const char*>(data), items * unit);
      XFree(data);
    }
    return true;
  }

  Display* x_;
  Window window_ = 0;
  Atom clipboard_ = 0, incr_ = 0, property_ = 0;
};

// ---- The desktop and its programs --------------------------------------------------------------

class Bench {
 public:
  bool setUp() {
    if (!desktop_.failure().empty()) return fail("no desktop here: " + desktop_.failure());
    if (!desktop_.startWindowManager()) return fail("the window manager did not start");
    x_ = std::make_unique<XClient>(desktop_.display());
    if (!x_->ok()) return fail("cannot open the display");
    // An editor that reads the clipboard only when it pastes: one that read it at every change
    // would itself stall on the owners here and hold up the paste.
    editor_ = start("editor", {VQ_ACCESSIBLE_EDITOR, "--text", "", "--no-clipboard-report"}, {});
    if (!editor_) return false;

    const auto appHome = dir_ / "app-home";
    fs::create_directories(appHome / "config" / "Vocalquill");
    std::ofstream(appHome / "config" / "Vocalquill" / "settings.json")
        << R"({"sttProvider":"SFSpeechRecognizer"})";
    auto env = desktop_.environment(appHome);
    env.push_back("QT_QPA_PLATFORM=xcb");
    env.push_back(std::string("VQ_TEST_TRANSCRIPT=") + kTranscript);
    env.push_back("MALLOC_MMAP_THRESHOLD_=131072");
    app_ = std::make_unique<ChildProcess>(std::vector<std::string>{VQ_DESKTOP_POLISH_APP}, env,
                                          ChildProcess::Output{{}, (dir_ / "app.log").string()});
    if (!vq::test::eventually([&] {
          return vq::test::readText(dir_ / "app.log").find("Session started, API key:") !=
                 std::string::npos;
        })) {
      return fail("the application did not start:\n" + vq::test::readText(dir_ / "app.log"));
    }
    return settle(app_->pid(), 500ms) || fail("the application never went idle");
  }

  // A program on the desktop reporting to <name>/ (its "ready" file); none when it did not start.
  std::unique_ptr<ChildProcess> start(const std::string& name, std::vector<std::string> argv,
                                      std::vector<std::string> extraArgs) {
    const auto out = dir_ / name;
    fs::remove_all(out);
    fs::create_directories(out);
    auto env = desktop_.environment(dir_ / "homes" / name);
    env.push_back("QT_QPA_PLATFORM=xcb");
    if (argv.size() > 1 && argv[1] == std::string("own")) {
      argv.insert(argv.begin() + 2, {"--out", out.string()});
    } else {
      argv.insert(argv.end(), {"--out", out.string()});
    }
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    auto child = std::make_unique<ChildProcess>(
        argv, env, ChildProcess::Output{{}, (dir_ / (name + ".log")).string()});
    if (!vq::test::eventually([&] { return fs::exists(out / "ready"); })) {
      fail(name + " did not start:\n" + vq::test::readText(dir_ / (name + ".log")));
      return nullptr;
    }
    return child;
  }

  struct Dictation {
    double seconds = 0;  // key release to the text in the editor
    double cpu = 0;      // the application's CPU time, seconds
    double held = 0;     // resident bytes after, minus before the owner copied
    double stall = 0;    // the owner's longest stall, seconds (owners with a watch)
  };

  // One dictation with `owner` (none: an empty clipboard) holding the clipboard.
  std::optional<Dictation> dictate(const std::string& name, std::vector<std::string> owner,
                                   bool watched) {
    x_->clearClipboard();
    if (!settle(app_->pid(), 200ms)) std::fprintf(stderr, "%s: the application stays busy\n",
                                                  name.c_str());
    const pid_t pid = app_->pid();
    Dictation d;
    const double residentBefore = residentBytes(pid);
    const double cpuBefore = cpuSeconds(pid);
    const auto stallFile = dir_ / (name + ".stall");
    std::unique_ptr<ChildProcess> copied;
    if (!owner.empty()) {
      copied = start(name, owner,
                     watched ? std::vector<std::string>{"--stall-out", stallFile.string()}
                             : std::vector<std::string>{});
      if (!copied) return std::nullopt;
    }

    ++dictations_;
    x_->key(XK_Super_R, true);
    std::this_thread::sleep_for(kSpeaking);
    x_->key(XK_Super_R, false);
    const auto released = Steady::now();
    bool arrived = false;
    while (Steady::now() - released < kTextPatience) {
      if (occurrences(vq::test::readText(dir_ / "editor" / "text")) >= dictations_) {
        arrived = true;
        break;
      }
      std::this_thread::sleep_for(2ms);
    }
    d.seconds = secondsSince(released);
    if (!arrived) {
      fail(name + ": the text never reached the editor; editor has \"" +
           vq::test::readText(dir_ / "editor" / "text") + "\"\n" +
           vq::test::readText(dir_ / "app.log"));
      return std::nullopt;
    }
    if (!settle(pid, kSettleAtLeast)) {
      std::fprintf(stderr, "%s: the application stays busy after the dictation\n", name.c_str());
    }
    d.cpu = cpuSeconds(pid) - cpuBefore;
    d.held = residentBytes(pid) - residentBefore;
    if (watched) d.stall = stallOf(stallFile);
    return d;
  }

  // A fresh picture owner read for its image/png alone: the owner's longest stall, and the PNG.
  std::optional<std::pair<double, std::size_t>> plainPictureRead(const std::string& name) {
    x_->clearClipboard();
    const auto stallFile = dir_ / (name + ".stall");
    auto owner = start(name, {VQ_CLIPBOARD_OWNER, "--qimage", kPictureSize},
                       {"--stall-out", stallFile.string()});
    if (!owner) return std::nullopt;
    const auto png = x_->read("image/png");
    if (!png || png->size() < 8 || png->compare(1, 3, "PNG") != 0) {
      fail(name + ": the owner's image/png could not be read");
      return std::nullopt;
    }
    // The loop's next tick records the stall the read caused.
    std::this_thread::sleep_for(100ms);
    return std::make_pair(stallOf(stallFile), png->size());
  }

  bool fail(const std::string& why) {
    std::fprintf(stderr, "bench_clipboard_content: %s\n", why.c_str());
    return false;
  }

 private:
  static int occurrences(const std::string& text) {
    int n = 0;
    for (auto at = text.find(kTranscript); at != std::string::npos;
         at = text.find(kTranscript, at + 1)) {
      ++n;
    }
    return n;
  }
  static double stallOf(const fs::path& file) {
    const std::string text = vq::test::readText(file);
    return text.empty() ? 0 : std::stod(text) / 1000.0;
  }

  // Declared first, so that the programs below stop before their desktop does.
  vq::test::AccessibleDesktop desktop_;
  vq::test::TempDir dir_;
  std::unique_ptr<XClient> x_;
  std::unique_ptr<ChildProcess> editor_;
  std::unique_ptr<ChildProcess> app_;
  int dictations_ = 0;
};

struct Series {
  std::vector<double> empty, content;  // per round, side by side
  std::vector<double> emptyCpu, contentCpu;
  std::vector<double> held, stall;

  void add(const Bench::Dictation& e, const Bench::Dictation& c) {
    empty.push_back(e.seconds);
    content.push_back(c.seconds);
    emptyCpu.push_back(e.cpu);
    contentCpu.push_back(c.cpu);
    held.push_back(c.held);
    stall.push_back(c.stall);
  }
  double ratio() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < empty.size(); ++i) r.push_back(content[i] / empty[i]);
    return vq::bench::median(r);
  }
  double extra() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < empty.size(); ++i) r.push_back(content[i] - empty[i]);
    return vq::bench::median(r);
  }
  double extraCpu() const {
    std::vector<double> r;
    for (std::size_t i = 0; i < empty.size(); ++i) r.push_back(contentCpu[i] - emptyCpu[i]);
    return vq::bench::median(r);
  }
  double mostHeld() const { return *std::max_element(held.begin(), held.end()); }
  void print(const char* what) const {
    std::printf("  %-30s key release to text %.3f s (empty clipboard %.3f s); CPU %.0f ms "
                "(empty %.0f ms); held up to %.1f MB\n",
                what, vq::bench::median(content), vq::bench::median(empty),
                vq::bench::median(contentCpu) * 1000, vq::bench::median(emptyCpu) * 1000,
                mostHeld() / 1e6);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  Bench bench;
  if (!bench.setUp()) return 1;

  // The owners keep running once the paste took the clipboard, as applications do; they end with
  // the dictation, once it has settled. One that ended at the paste would put its own teardown
  // (a few milliseconds of CPU in Qt's and the process's exit) beside the paste, which the empty
  // clipboard's dictation has not.
  const std::vector<std::string> pictureOwner = {VQ_CLIPBOARD_OWNER, "--qimage", kPictureSize,
                                                 "--stay"};
  const std::vector<std::string> textOwner = {VQ_CLIPBOARD_OWNER, "--text-bytes",
                                              std::to_string(kTextBytes), "--stay"};
  const std::vector<std::string> silentOwner = {VQ_SELECTION_PEER,    "own",
                                                "--silent",           "UTF8_STRING",
                                                "--silent",           "text/plain;charset=utf-8",
                                                "--silent",           "image/png"};
  Series picture, text, silent;
  std::vector<double> plainStall;
  std::size_t pngBytes = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::string r = std::to_string(round);
    struct Run {
      const char* name;
      const std::vector<std::string>& owner;
      bool watched;
      Series& series;
    };
    for (const Run& run : {Run{"picture", pictureOwner, true, picture},
                           Run{"text", textOwner, true, text},
                           Run{"silent", silentOwner, false, silent}}) {
      const auto empty =
          bench.dictate(std::string("empty-before-") + run.name + "-" + r, {}, false);
      if (!empty) return 1;
      const auto content = bench.dictate(run.name + ("-" + r), run.owner, run.watched);
      if (!content) return 1;
      run.series.add(*empty, *content);
    }
    const auto plain = bench.plainPictureRead("plain-read-" + r);
    if (!plain) return 1;
    plainStall.push_back(plain->first);
    pngBytes = plain->second;
    std::printf("round %d: picture %.3f s (empty %.3f s), text %.3f s (empty %.3f s), silent "
                "owner %.3f s (empty %.3f s); picture owner stalled %.3f s in a dictation, %.3f s "
                "in a plain read of its PNG\n",
                round + 1, picture.content.back(), picture.empty.back(), text.content.back(),
                text.empty.back(), silent.content.back(), silent.empty.back(),
                picture.stall.back(), plainStall.back());
    std::fflush(stdout);
  }

  const std::string caption = std::string("Picture ") + kPictureSize;
  const double pictureBytes = static_cast<double>(pngBytes + caption.size());
  std::printf("bench_clipboard_content: %d rounds; the picture is %.2f MB of PNG\n", rounds,
              pictureBytes / 1e6);
  picture.print("1920x1080 picture (Qt):");
  text.print("16 MiB text (Qt):");
  silent.print("owner that never answers:");
  std::printf("  16 MiB text owner's longest stall in a dictation: %.3f s\n",
              vq::bench::median(text.stall));

  using vq::bench::Bound;
  using vq::bench::printTarget;
  bool met = true;
  met &= printTarget("key release to text, 1920x1080 picture / empty clipboard", picture.ratio(),
                     Bound::atMost, 1.2, "x");
  met &= printTarget("key release to text, 16 MiB text / empty clipboard", text.ratio(),
                     Bound::atMost, 1.2, "x");
  met &= printTarget("key release to text, owner that never answers - empty clipboard",
                     silent.extra(), Bound::atMost, 0.5, " s", 3);
  met &= printTarget("picture owner's longest stall in a dictation",
                     *std::max_element(picture.stall.begin(), picture.stall.end()), Bound::atMost,
                     1.5 * *std::max_element(plainStall.begin(), plainStall.end()) + 0.1, " s",
                     3);
  met &= printTarget("app CPU per dictation, 1920x1080 picture - empty clipboard",
                     picture.extraCpu() * 1000, Bound::atMost, 60, " ms", 0);
  met &= printTarget("app CPU per dictation, 16 MiB text - empty clipboard",
                     text.extraCpu() * 1000, Bound::atMost, 150, " ms", 0);
  met &= printTarget("app memory held after a dictation, 1920x1080 picture",
                     picture.mostHeld() / 1e6, Bound::atMost, 1.5 * pictureBytes / 1e6, " MB", 1);
  met &= printTarget("app memory held after a dictation, 16 MiB text", text.mostHeld() / 1e6,
                     Bound::atMost, 1.5 * static_cast<double>(kTextBytes) / 1e6, " MB", 1);
  return met ? 0 : 1;
}
