#pragma once

// The real `vocalquill` program on a desktop of the test's own (tests/support/accessible_desktop),
// as a user meets it: what its windows say, read over the accessibility bus as a screen reader
// would; what the screen shows, in the display's own pixels; and the program itself, with a home
// of its own and a recorded clip in place of the microphone. A test target that includes this
// defines VQ_APP_BINARY and VQ_ATSPI_PROBE.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/accessible_desktop.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wav_writer.hpp"

// Last: the X11 headers define macros (None, Bool, Status) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vq::test {

namespace fs = std::filesystem;

// ---- What the windows say, over the accessibility bus -----------------------------------------

// A screen reader's view of the desktop's windows: each question is asked by a fresh
// atspi_probe on the test desktop's bus (the accessibility library keeps to the first bus a
// process reached).
class ScreenReader {
 public:
  explicit ScreenReader(const AccessibleDesktop& desktop)
      : env_(desktop.environment(home_.path())) {}

  // The texts of the labels on screen now.
  std::vector<std::string> labels() {
    std::vector<std::string> found;
    const std::string text = ask({"labels"}).value_or("");
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      found.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return found;
  }
  bool shows(const std::string& text) {
    const auto all = labels();
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  bool showsStartingWith(const std::string& start) {
    for (const auto& label : labels()) {
      if (label.rfind(start, 0) == 0) return true;
    }
    return false;
  }
  // Presses the control on screen named `name` (a button, a tab), as a screen reader's user
  // would; false when there is none.
  bool press(const std::string& name) { return ask({"press", name}).has_value(); }
  // Opens the list of the first combo box on screen.
  bool openFirstComboBox() { return ask({"open-combo"}).has_value(); }
  // Whether the control on screen named `name` can be used now.
  bool enabled(const std::string& name) { return ask({"enabled", name}).has_value(); }
  // Gives the keyboard focus to the first password field on screen; false when there is none.
  bool focusPasswordField() { return ask({"focus-password"}).has_value(); }

 private:
  std::optional<std::string> ask(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), VQ_ATSPI_PROBE);
    return runProgram(arguments, env_);
  }

  TempDir home_;
  std::vector<std::string> env_;
};

// ---- What the screen shows, in the display's pixels -------------------------------------------

struct Rgb {
  int r, g, b;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  int count(const std::function<bool(const Rgb&)>& matches) const {
    return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), matches));
  }
};

// The overlay's recording dot, and the green of a check mark.
inline bool recordingRed(const Rgb& p) { return p.r > 200 && p.g < 110 && p.b < 100; }
inline bool checkGreen(const Rgb& p) { return p.g > 130 && p.r < 90 && p.b < 110; }

class Screen {
 public:
  struct Box {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
  };

  explicit Screen(const AccessibleDesktop& desktop)
      : x_(XOpenDisplay(desktop.display().c_str())), env_(desktop.environment(home_.path())) {}
  ~Screen() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The program's windows shown now, with their places on the screen.
  std::vector<Box> programWindows() {
    std::vector<Box> boxes;
    if (x_ == nullptr) return boxes;
    auto listed =
        runProgram({"xdotool", "search", "--onlyvisible", "--classname", "vocalquill"}, env_);
    std::string text = listed.value_or("");
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      const std::string id = text.substr(at, end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      if (id.empty()) continue;
      Box box;
      box.id = std::stoul(id);
      XWindowAttributes attributes;
      Window child = 0;
      if (!XGetWindowAttributes(x_, box.id, &attributes) || attributes.map_state != IsViewable ||
          !XTranslateCoordinates(x_, box.id, DefaultRootWindow(x_), 0, 0, &box.x, &box.y, &child)) {
        continue;
      }
      box.width = attributes.width;
      box.height = attributes.height;
      boxes.push_back(box);
    }
    return boxes;
  }
  // The program's window of that size, if shown.
  std::optional<Box> window(const std::function<bool(const Box&)>& matches) {
    for (const auto& box : programWindows()) {
      if (matches(box)) return box;
    }
    return std::nullopt;
  }

  Picture grab(const Box& box) {
    Picture picture;
    if (x_ == nullptr) return picture;
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), box.x, box.y, box.width, box.height,
                              AllPlanes, ZPixmap);
    if (image == nullptr) return picture;
    picture.width = box.width;
    picture.height = box.height;
    for (int y = 0; y < box.height; ++y) {
      for (int x = 0; x < box.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        picture.pixels.push_back({static_cast<int>((pixel >> 16) & 0xFF),
                                  static_cast<int>((pixel >> 8) & 0xFF),
                                  static_cast<int>(pixel & 0xFF)});
      }
    }
    XDestroyImage(image);
    return picture;
  }
  Picture grabAll() { return grab({0, 0, 0, DisplayWidth(x_, 0), DisplayHeight(x_, 0)}); }

  // Closes a window as its close button does: the window manager asks the program to.
  void close(const Box& box) {
    if (x_ == nullptr) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = box.id;
    event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, box.id, False, NoEventMask, &event);
    XSync(x_, False);
  }

  // Whether another client holds the keyboard grab now (an open popup does). X tells only by
  // trying to grab it: the try and its undoing run while the server serves no other client, so
  // that a popup opening meanwhile never finds the keyboard held by this look (its toolkit tries
  // to grab once and, refused, shows the popup without any grab, which keys never reach).
  bool keyboardGrabbedElsewhere() {
    if (x_ == nullptr) return false;
    XGrabServer(x_);
    const int result =
        XGrabKeyboard(x_, DefaultRootWindow(x_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(x_, CurrentTime);
    XUngrabServer(x_);
    XSync(x_, False);
    return result == AlreadyGrabbed;
  }

 private:
  TempDir home_;
  Display* x_;
  std::vector<std::string> env_;
};

// WCAG contrast of two colours.
inline double contrast(const Rgb& a, const Rgb& b) {
  auto luminance = [](const Rgb& c) {
    auto channel = [](int v) {
      const double s = v / 255.0;
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// ---- The program ------------------------------------------------------------------------------

// The program on `desktop`, with a home of its own (fresh XDG folders, settings as given).
class App {
 public:
  App(const AccessibleDesktop& desktop, const TempDir& home, const std::string& settingsJson = {})
      : home_(home), log_((home / "app.log").string()) {
    env_ = desktop.environment(home.path());
    writeToneWav(home / "clip.wav", 16000, 1, 30.0);
    fs::create_directories(home / "config" / "Vocalquill");
    if (!settingsJson.empty()) std::ofstream(settingsFile()) << settingsJson;
    env_.push_back("QT_QPA_PLATFORM=xcb");
    // Qt answers on the accessibility bus whatever the desktop's switch says.
    env_.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
    env_.push_back("VOCALQUILL_AUDIO_CLIP=" + (home / "clip.wav").string());
  }

  // Sets a variable of the environment the program starts with.
  void setEnvironment(const std::string& name, const std::string& value) {
    std::erase_if(env_, [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; });
    env_.push_back(name + "=" + value);
  }
  // Leaves a variable out of the environment the program starts with.
  void unsetEnvironment(const std::string& name) {
    std::erase_if(env_, [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; });
  }

  // Starts it and waits for its first session.
  void start() {
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{VQ_APP_BINARY}, env_,
                                              ChildProcess::Output{{}, log_});
    ASSERT_TRUE(process_->started());
    ASSERT_TRUE(eventually([&] { return count("Session started, API key:") == 1; })) << log();
  }

  std::string log() const { return readText(log_); }
  const std::vector<std::string>& environment() const { return env_; }
  int count(std::string_view line) const {
    const std::string text = log();
    int n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
  fs::path settingsFile() const { return home_ / "config" / "Vocalquill" / "settings.json"; }
  fs::path modelsFolder() const { return home_ / "data" / "Vocalquill" / "models" / "sherpa-onnx"; }

  void keys(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    ASSERT_TRUE(runProgram(arguments, env_).has_value());
  }

  // Another start of the program by the same user on the same display, run until it ends.
  std::optional<Ended> startAgain(std::chrono::seconds patience) const {
    return runUntilEnd({VQ_APP_BINARY}, env_, patience);
  }
  // The running program's process id.
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  // Kills the running program outright, as `kill -9` does.
  void killOutright() { process_->killProgramOnly(); }

 private:
  const TempDir& home_;
  std::string log_;
  std::vector<std::string> env_;
  std::unique_ptr<ChildProcess> process_;
};

inline bool isOverlay(const Screen::Box& box) { return box.width == 180 && box.height == 36; }
inline bool isMenuBarWindow(const Screen::Box& box) { return box.width == 260; }
inline bool isSettingsWindow(const Screen::Box& box) {
  return box.width == 480 && box.height == 480;
}
inline bool isTrayIcon(const Screen::Box& box) {
  return box.width <= 32 && box.height <= 32 && box.width == box.height;
}

}  // namespace vq::test
