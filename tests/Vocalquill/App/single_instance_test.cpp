// One running instance per user and display: the lock, the names it goes by, and the local
// socket through which a later start asks the running one for its window.

#include "Vocalquill/App/single_instance.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <cstring>
#include <thread>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_limits.hpp"

namespace vqapp {
namespace {

using namespace std::chrono_literals;
using Role = SingleInstance::Role;
namespace limits = vq::test::limits;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "test_single_instance";
  static char* argv[] = {name, nullptr};
  static auto* instance = new QCoreApplication(argc, argv);  // lives for the process
  return *instance;
}

// Runs `ask` on a thread of its own, as a later start would, while this thread runs the event
// loop that answers it.
bool askedWhileAnswering(const SingleInstance& later, std::chrono::milliseconds patience) {
  std::atomic<bool> done{false};
  bool shown = false;
  std::thread asker([&] {
    shown = later.askToShow(patience);
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  asker.join();
  return shown;
}

TEST(SingleInstanceKey, OneNamePerDisplayWhateverTheScreenOrSpelling) {
  const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
      {{":1", ""}, "x11-1"},
      {{":1.0", ""}, "x11-1"},
      {{"unix:1.2", ""}, "x11-1"},
      {{":0", "wayland-0"}, "x11-0"},  // the X server the key is heard on
      {{"localhost:10.0", ""}, "x11-localhost-10"},
      {{"/tmp/launch-a/org.x:0", ""}, "x11-%2Ftmp%2Flaunch-a%2Forg.x-0"},
      {{"", "wayland-1"}, "wayland-wayland-1"},
      {{"", ""}, "nodisplay"},
  };
  for (const auto& [display, key] : cases) {
    EXPECT_EQ(instanceKey(display.first, display.second), key) << display.first;
  }
  const std::string longA(200, 'a'), longB = std::string(199, 'a') + "b";
  const std::string keyA = instanceKey(":" + longA, ""), keyB = instanceKey(":" + longB, "");
  EXPECT_LE(keyA.size(), 48u);
  EXPECT_NE(keyA, keyB);
}

TEST(SingleInstanceLock, OneHolderPerDisplayAndTheHolderIsNamed) {
  vq::test::TempDir runtime;
  auto first = SingleInstance::in(runtime.path(), "x11-1");
  ASSERT_EQ(first->role(), Role::first) << first->problem();
  EXPECT_EQ(SingleInstance::in(runtime.path(), "x11-1")->role(), Role::later);
  EXPECT_EQ(SingleInstance::in(runtime.path(), "x11-2")->role(), Role::first);
  EXPECT_EQ(SingleInstance::in(runtime.path(), "x11-1")->holder(), getpid());
  first.reset();
  EXPECT_EQ(SingleInstance::in(runtime.path(), "x11-1")->role(), Role::first);
}

// A holder killed without warning leaves its lock file and its socket behind; neither stops the
// next start, which answers later starts itself.
TEST(SingleInstanceLock, AnInstanceKilledOutrightStopsNoStart) {
  app();
  vq::test::TempDir runtime;
  const std::string key = "x11-7";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto instance = SingleInstance::in(runtime.path(), key);
    // The socket as a killed listener leaves it: bound, never unlinked.
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, instance->socketFile().c_str());
    const bool bound = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       listen(listener, 1) == 0;
    const char state = instance->role() == Role::first && bound ? 'y' : 'n';
    if (write(ready[1], &state, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  ASSERT_EQ(state, 'y');
  auto later = SingleInstance::in(runtime.path(), key);
  EXPECT_EQ(later->role(), Role::later);
  EXPECT_EQ(later->holder(), holder);

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(std::filesystem::exists(later->socketFile()));
  auto next = SingleInstance::in(runtime.path(), key);
  ASSERT_EQ(next->role(), Role::first) << next->problem();
  int shows = 0;
  ASSERT_TRUE(next->answer([&] { ++shows; }));
  EXPECT_TRUE(askedWhileAnswering(*SingleInstance::in(runtime.path(), key), limits::kReaction));
  EXPECT_EQ(shows, 1);
}

TEST(SingleInstanceChannel, ALaterStartIsAnsweredOnlyForItsOwnRequest) {
  app();
  vq::test::TempDir runtime;
  auto first = SingleInstance::in(runtime.path(), "x11-3");
  int shows = 0;
  ASSERT_TRUE(first->answer([&] { ++shows; }));
  auto later = SingleInstance::in(runtime.path(), "x11-3");
  ASSERT_EQ(later->role(), Role::later);
  EXPECT_TRUE(askedWhileAnswering(*later, limits::kReaction));
  EXPECT_TRUE(askedWhileAnswering(*later, limits::kReaction));
  EXPECT_EQ(shows, 2);

  // Anything but the request, or a line too long to be one, shows nothing and is let go.
  for (const std::string& talk : {std::string("quit\n"), std::string(64, 'x')}) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, first->socketFile().c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(send(fd, talk.data(), talk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(talk.size()));
    std::atomic<bool> closed{false};
    std::string reply;
    std::thread reader([&] {
      char buffer[64];
      ssize_t got = 0;
      while ((got = read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, got);
      closed = true;
    });
    while (!closed) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    reader.join();
    close(fd);
    EXPECT_EQ(reply, "") << talk;
  }
  EXPECT_EQ(shows, 2);
}

// A running instance that never answers (still starting, or hung) is waited for only so long;
// the later start then says so instead of claiming the window was shown.
TEST(SingleInstanceChannel, ARunningInstanceThatDoesNotAnswerIsNotTakenForShown) {
  vq::test::TempDir runtime;
  auto first = SingleInstance::in(runtime.path(), "x11-4");
  auto later = SingleInstance::in(runtime.path(), "x11-4");
  EXPECT_FALSE(later->askToShow(300ms));
}

// The runtime folder must be the user's alone; where $XDG_RUNTIME_DIR is not, a private folder
// of the user's own under /tmp takes its place.
TEST(SingleInstanceFolder, OnlyAPrivateRuntimeFolderIsUsed) {
  vq::test::TempDir runtime;
  // A display of this test's own, so that no other process shares its lock.
  setenv("DISPLAY", (":vq-test-" + std::to_string(getpid())).c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  chmod(runtime.path().c_str(), 0700);
  auto instance = SingleInstance::forThisDisplay();
  EXPECT_EQ(instance->role(), Role::first) << instance->problem();
  EXPECT_EQ(instance->lockFile().parent_path(), runtime.path());
  EXPECT_EQ(instance->display(), ":vq-test-" + std::to_string(getpid()));
  instance.reset();

  chmod(runtime.path().c_str(), 0755);
  instance = SingleInstance::forThisDisplay();
  EXPECT_EQ(instance->role(), Role::first) << instance->problem();
  EXPECT_EQ(instance->lockFile().parent_path(),
            std::filesystem::path("/tmp") / ("vocalquill-" + std::to_string(geteuid())));
  struct stat info {};
  ASSERT_EQ(stat(instance->lockFile().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
  const auto lock = instance->lockFile();
  instance.reset();
  std::filesystem::remove(lock);
}

}  // namespace
}  // namespace vqapp
