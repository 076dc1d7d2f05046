// The real `vocalquill` program on an Xvfb display: after start-up, the right Super key pressed
// through XTest (as xdotool does) opens the dictation overlay and starts a dictation.

#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/wav_writer.hpp"
#include "tests/support/xvfb_server.hpp"

// Last: the X11 headers define macros (None, Bool, Status) that clash with the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace {

// Runs a program with arguments (no shell); returns its standard output, or none on failure.
std::optional<std::string> runProgram(std::vector<std::string> args,
                                      const std::vector<std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  std::vector<char*> envp;
  for (auto& e : envCopy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buffer[256];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

// The program, killed at the end of the test.
class RunningApp {
 public:
  RunningApp(const std::string& binary, const std::vector<std::string>& env,
             const std::string& errFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string arg0 = binary;
    char* argv[] = {arg0.data(), nullptr};
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (auto& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~RunningApp() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits for `done`, polling; false after a generous patience (a hung program, not a timing check).
bool eventually(const std::function<bool()>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A private home for the program: settings, data, state, no session bus (the key store and
// accessibility fail fast instead of starting one) and a clip in place of the microphone.
std::vector<std::string> appEnvironment(const vq::test::XvfbServer& xvfb,
                                        const vq::test::TempDir& home) {
  vq::test::writeToneWav(home / "clip.wav", 16000, 1, 30.0);
  std::filesystem::create_directories(home / "config" / "Vocalquill");
  {
    std::ofstream settings(home / "config" / "Vocalquill" / "settings.json");
    settings << R"({"sttProvider":"SFSpeechRecognizer"})";
  }
  return {
      "DISPLAY=" + xvfb.display(),
      "HOME=" + home.path().string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_STATE_HOME=" + (home / "state").string(),
      "XDG_RUNTIME_DIR=" + home.path().string(),
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string(),
      "QT_QPA_PLATFORM=xcb",
      "VOCALQUILL_AUDIO_CLIP=" + (home / "clip.wav").string(),
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
  };
}

TEST(AppUnderXvfb, RightSuperOpensTheOverlayAndStartsADictation) {
  vq::test::XvfbServer xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  vq::test::TempDir home;
  const auto env = appEnvironment(xvfb, home);
  const auto errFile = (home / "stderr.log").string();
  RunningApp app(VQ_APP_BINARY, env, errFile);
  ASSERT_TRUE(app.started());

  ASSERT_TRUE(eventually([&] {
    return readAll(errFile).find("Session started, API key:") != std::string::npos;
  })) << readAll(errFile);
  EXPECT_NE(readAll(errFile).find("Event tap active"), std::string::npos);
  EXPECT_NE(readAll(errFile).find("System tray unavailable"), std::string::npos);

  auto visibleWindows = [&] {
    auto out = runProgram({"xdotool", "search", "--onlyvisible", "--classname", "vocalquill"}, env);
    auto text = out.value_or("");
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  // Without a tray, the menu-bar window stays open on its own; the overlay is not shown yet.
  ASSERT_TRUE(eventually([&] { return visibleWindows() == 1; })) << readAll(errFile);

  ASSERT_TRUE(runProgram({"xdotool", "keydown", "Super_R"}, env).has_value());
  ASSERT_TRUE(eventually([&] { return visibleWindows() == 2; })) << readAll(errFile);
  ASSERT_TRUE(eventually([&] {
    return readAll(errFile).find("startStreaming mode=pushToTalk") != std::string::npos;
  })) << readAll(errFile);

  ASSERT_TRUE(runProgram({"xdotool", "keyup", "Super_R"}, env).has_value());
  ASSERT_TRUE(eventually([&] {
    return readAll(errFile).find("stopStreaming") != std::string::npos;
  })) << readAll(errFile);
}

TEST(AppUnderXvfb, ShowsItsMenuBarItemInASystemTray) {
  vq::test::XvfbServer xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  vq::test::TempDir home;
  const auto env = appEnvironment(xvfb, home);
  RunningApp tray("/usr/bin/trayer", env, (home / "trayer.log").string());
  if (!tray.started()) GTEST_SKIP() << "trayer could not start";
  // The tray is up once it owns the system-tray selection of screen 0.
  Display* x = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(x, nullptr);
  const Atom selection = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
  ASSERT_TRUE(eventually([&] { return XGetSelectionOwner(x, selection) != 0; }));
  XCloseDisplay(x);
  const auto errFile = (home / "stderr.log").string();
  RunningApp app(VQ_APP_BINARY, env, errFile);
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(eventually([&] {
    return readAll(errFile).find("Session started, API key:") != std::string::npos;
  })) << readAll(errFile);
  EXPECT_EQ(readAll(errFile).find("System tray unavailable"), std::string::npos)
      << readAll(errFile);
}

}  // namespace
