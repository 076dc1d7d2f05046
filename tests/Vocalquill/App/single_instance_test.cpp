// One running instance per user and display: the lock, the names it goes by, and the local
// socket through which a later start asks the running one for its window.

#include "Vocalquill/App/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Vocalquill/App/private_folder.hpp"
#include "Vocalquill/App/show_listener.hpp"
#include "Vocalquill/App/x11_instance_claim.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_limits.hpp"
#include "tests/support/xvfb_server.hpp"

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

// Sets an environment variable (or removes it) for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (was_) {
      setenv(name_, was_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// The log lines of the process while the object lives.
class LogLines : public LogSink {
 public:
  void write(const LogRecord& record) override {
    std::lock_guard lock(mutex_);
    text_ += record.message + "\n";
  }
  int count(const std::string& part) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto at = text_.find(part); at != std::string::npos; at = text_.find(part, at + 1)) ++n;
    return n;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

struct CapturedLog {
  CapturedLog() : lines(std::make_shared<LogLines>()), previous(setLogSink(lines)) {}
  ~CapturedLog() { setLogSink(previous); }
  std::shared_ptr<LogLines> lines;
  std::shared_ptr<LogSink> previous;
};

// Runs the event loop until `done` holds, or gives up at the reaction limit.
bool loopUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > std::chrono::milliseconds(limits::kReaction).count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

int connectTo(const std::filesystem::path& socketFile) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketFile.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What the other end says before it closes, read while the event loop runs.
std::string replyWhileLooping(int fd) {
  std::string reply;
  bool closed = false;
  loopUntil([&] {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0) return false;
    char buffer[64];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      reply.append(buffer, static_cast<std::size_t>(got));
      return false;
    }
    closed = true;
    return true;
  });
  return closed ? reply : "(still open)";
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
  vq::test::TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  instance = SingleInstance::forThisDisplay();
  EXPECT_EQ(instance->role(), Role::first) << instance->problem();
  EXPECT_EQ(instance->lockFile().parent_path(),
            tmp.path() / ("vocalquill-" + std::to_string(geteuid())));
  struct stat info {};
  ASSERT_EQ(stat(instance->lockFile().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
  const auto lock = instance->lockFile();
  instance.reset();
  std::filesystem::remove(lock);
}

// Where the usual folder under the temporary folder is taken by another user (a folder of theirs,
// a link, a file, all made before the program's first start), a folder of the user's own, under a
// name nobody could know, takes its place; what the other user made is left alone.
TEST(SingleInstanceFolder, AUsualFolderTakenByAnotherUserIsPassedOver) {
  const std::string own = "vocalquill-" + std::to_string(geteuid());
  const auto makeFolder = [](const std::filesystem::path& at, mode_t mode) {
    return mkdir(at.c_str(), mode) == 0 && chmod(at.c_str(), mode) == 0 &&
           chown(at.c_str(), 12345, 12345) == 0;
  };
  vq::test::TempDir target;  // where a link would lead: a private folder of ours
  chmod(target.path().c_str(), 0700);
  const std::pair<const char*, std::function<bool(const std::filesystem::path&)>> cases[] = {
      {"a private folder of another user", [&](const auto& at) { return makeFolder(at, 0700); }},
      {"an open folder of another user", [&](const auto& at) { return makeFolder(at, 01777); }},
      {"a link to a folder of ours",
       [&](const auto& at) {
         return symlink(target.path().c_str(), at.c_str()) == 0 &&
                lchown(at.c_str(), 12345, 12345) == 0;
       }},
      {"a file of another user",
       [&](const auto& at) {
         const int fd = open(at.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
         const bool made = fd >= 0 && fchown(fd, 12345, 12345) == 0;
         if (fd >= 0) close(fd);
         return made;
       }},
  };
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    vq::test::TempDir tmp;
    chmod(tmp.path().c_str(), 01777);
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    const auto usual = tmp.path() / own;
    if (!make(usual)) GTEST_SKIP() << "only root can give a file away";
    std::string problem;
    const auto chosen = socketFolder("vocalquill-x11-1.socket", problem);
    ASSERT_TRUE(chosen) << problem;
    EXPECT_NE(chosen->folder, usual);
    EXPECT_EQ(chosen->folder.parent_path(), tmp.path());
    EXPECT_EQ(chosen->folder.filename().string().rfind(own + "-", 0), 0u);
    EXPECT_TRUE(isPrivateFolder(chosen->folder));
    EXPECT_NE(chosen->note.find(usual.string()), std::string::npos) << chosen->note;
    struct stat left {};
    ASSERT_EQ(lstat(usual.c_str(), &left), 0);
    EXPECT_EQ(left.st_uid, 12345u);
  }
  EXPECT_TRUE(std::filesystem::is_empty(target.path()));
}

// A runtime folder that is not the user's alone is not used either: one owned by another user,
// one open to others, or a link.
TEST(SingleInstanceFolder, ARuntimeFolderNotOfTheUsersAloneIsPassedOver) {
  vq::test::TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  vq::test::TempDir mine;
  chmod(mine.path().c_str(), 0700);
  std::string problem;
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", mine.path().string());
    const auto chosen = socketFolder("s", problem);
    ASSERT_TRUE(chosen) << problem;
    EXPECT_EQ(chosen->folder, mine.path());
    EXPECT_EQ(chosen->note, "");
  }
  vq::test::TempDir theirs, open;
  chmod(theirs.path().c_str(), 0700);
  chmod(open.path().c_str(), 0755);
  const auto link = tmp.path() / "link";
  ASSERT_EQ(symlink(mine.path().c_str(), link.c_str()), 0);
  if (chown(theirs.path().c_str(), 12345, 12345) != 0) GTEST_SKIP() << "not root";
  for (const auto& runtime : {theirs.path(), open.path(), link}) {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
    const auto chosen = socketFolder("s", problem);
    ASSERT_TRUE(chosen) << problem;
    EXPECT_EQ(chosen->folder, tmp.path() / ("vocalquill-" + std::to_string(geteuid())))
        << runtime;
  }
}

// Starts that claim a display at the same moment: exactly one wins, the others learn what the
// winner announced; once the winner's connection ends, the next start wins.
TEST(SingleInstanceOnX11, StartsAtTheSameMomentNeverBothWin) {
  vq::test::XvfbServer xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb cannot run here";
  const std::string selection = instanceSelection(geteuid());
  for (int round = 0; round < 5; ++round) {
    constexpr int kStarts = 8;
    std::vector<std::unique_ptr<X11InstanceClaim>> claims(kStarts);
    std::atomic<int> ready{0};
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i) {
      starts.emplace_back([&, i] {
        ++ready;
        while (ready < kStarts) std::this_thread::yield();
        claims[i] = X11InstanceClaim::claim(xvfb.display(), selection,
                                            "start " + std::to_string(i), limits::kReaction);
      });
    }
    for (auto& start : starts) start.join();
    int owners = 0;
    std::string winner;
    for (int i = 0; i < kStarts; ++i) {
      if (claims[i]->outcome() == X11InstanceClaim::Outcome::owner) {
        ++owners;
        winner = "start " + std::to_string(i);
      }
    }
    ASSERT_EQ(owners, 1) << "round " << round;
    for (const auto& claim : claims) {
      if (claim->outcome() != X11InstanceClaim::Outcome::owner) {
        EXPECT_EQ(claim->outcome(), X11InstanceClaim::Outcome::taken) << claim->problem();
        EXPECT_EQ(claim->ownerText(), winner);
      }
    }
    // Every claim goes, the winner with it: the server takes the selection back.
  }
  const auto unreachable = X11InstanceClaim::claim(":vq-no-such-display", selection, "x",
                                                   std::chrono::milliseconds(500));
  EXPECT_EQ(unreachable->outcome(), X11InstanceClaim::Outcome::unreachable);
}

// On an X display the running one is found whatever the runtime folder of the later start says:
// none, or another one; the later start is told the running one's process and socket.
TEST(SingleInstanceOnX11, ALaterStartIsGuardedWhateverItsRuntimeFolder) {
  app();
  vq::test::XvfbServer xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb cannot run here";
  ScopedEnv display("DISPLAY", xvfb.display());
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  vq::test::TempDir runtimeA, runtimeB, tmp;
  chmod(runtimeA.path().c_str(), 0700);
  chmod(runtimeB.path().c_str(), 0700);
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  std::unique_ptr<SingleInstance> first;
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", runtimeA.path().string());
    first = SingleInstance::forThisDisplay();
  }
  ASSERT_EQ(first->role(), Role::first) << first->problem();
  EXPECT_EQ(first->lockFile(), std::filesystem::path());
  int shows = 0;
  ASSERT_TRUE(first->answer([&] { ++shows; }));
  for (const auto& runtime : {std::optional<std::string>(), std::optional(runtimeB.path().string()),
                              std::optional(runtimeA.path().string())}) {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    auto later = SingleInstance::forThisDisplay();
    ASSERT_EQ(later->role(), Role::later) << runtime.value_or("none");
    EXPECT_EQ(later->socketFile(), first->socketFile());
    EXPECT_EQ(later->holder(), getpid());
    EXPECT_TRUE(askedWhileAnswering(*later, limits::kReaction));
  }
  EXPECT_EQ(shows, 3);
  // A later start leaves no folder of its own behind (at most the usual one, empty).
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    EXPECT_EQ(entry.path().filename(), "vocalquill-" + std::to_string(geteuid()));
    EXPECT_TRUE(std::filesystem::is_empty(entry.path()));
  }
}

// A later start asks only a socket whose listener is of its own user.
TEST(SingleInstanceChannel, ALaterStartDoesNotAskAnotherUsersListener) {
  vq::test::TempDir runtime;
  chmod(runtime.path().c_str(), 0700);
  auto first = SingleInstance::in(runtime.path(), "x11-8");
  auto later = SingleInstance::in(runtime.path(), "x11-8");
  ASSERT_EQ(later->role(), Role::later);
  // Bound by this user in its folder, then listened on by another user's process: the listener's
  // user is the one the asking side sees.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, first->socketFile().c_str());
    char state = 'n';
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        setgid(12345) == 0 && setuid(12345) == 0 && listen(listener, 4) == 0) {
      state = 'y';
    }
    if (write(ready[1], &state, 1) != 1) _exit(1);
    const int asked = accept(listener, nullptr, nullptr);
    char buffer[16] = {};
    // Whatever it was sent goes back to the test through the pipe; nothing is answered.
    const ssize_t got = asked >= 0 ? read(asked, buffer, sizeof buffer) : 0;
    if (got > 0 && write(ready[1], buffer, static_cast<std::size_t>(got)) < 0) _exit(1);
    _exit(0);
  }
  close(ready[1]);
  char state = 0;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  if (state != 'y') {
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    GTEST_SKIP() << "only root can become another user";
  }
  EXPECT_FALSE(later->askToShow(limits::kReaction));
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  char sent[16] = {};
  EXPECT_LE(read(ready[0], sent, sizeof sent), 0) << "the request reached another user";
  close(ready[0]);
}

// The running one's listener: silent connections are let go of (never more than a few wait),
// running out of file descriptors only pauses it, and a socket file removed is made again; each
// is logged, and a request afterwards is still answered.
class ShowListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app();
    chmod(runtime.path().c_str(), 0700);
    ASSERT_TRUE(listener.listen(problem)) << problem;
  }
  bool asked() {
    const int fd = connectTo(socketFile);
    if (fd < 0) return false;
    const bool sent = send(fd, "show\n", 5, MSG_NOSIGNAL) == 5;
    const std::string reply = replyWhileLooping(fd);
    close(fd);
    return sent && reply == "shown\n";
  }

  CapturedLog log;
  vq::test::TempDir runtime;
  std::filesystem::path socketFile = runtime.path() / "vocalquill-test.socket";
  int shows = 0;
  std::string problem;
  ShowListener listener{socketFile, [this] { ++shows; },
                        ShowListener::Limits{4, std::chrono::milliseconds(500),
                                             std::chrono::milliseconds(50)}};
};

TEST_F(ShowListenerTest, SilentConnectionsAreLetGoAndNeverCrowdOutARequest) {
  std::vector<int> silent;
  for (int i = 0; i < 1100; ++i) {
    const int fd = connectTo(socketFile);
    ASSERT_GE(fd, 0) << "connection " << i << "\n" << log.lines->text();
    silent.push_back(fd);
    // The listener takes them as they come, as the program's event loop would.
    if (i % 32 == 0) QCoreApplication::processEvents();
  }
  EXPECT_TRUE(asked()) << log.lines->text();
  EXPECT_EQ(shows, 1);
  // All but the few allowed to wait have been let go of already; those are let go of in time.
  EXPECT_TRUE(loopUntil([&] {
    int open = 0;
    for (const int fd : silent) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 0) == 0) ++open;
    }
    return open == 0;
  }));
  EXPECT_TRUE(loopUntil([&] { return log.lines->count("that sent no request") > 0; }));
  for (const int fd : silent) close(fd);
  EXPECT_TRUE(asked());
}

TEST_F(ShowListenerTest, RunningOutOfFileDescriptorsOnlyPausesIt) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks open descriptors (a pipe to probe memory) and misreport objects
  // when there are none left.
  GTEST_SKIP() << "not under the sanitizers: they need descriptors of their own";
#endif
  // The request waits in the queue while the process has no descriptor to spare.
  const int asking = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(asking, 0);
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socketFile.c_str());
  ASSERT_EQ(connect(asking, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(send(asking, "show\n", 5, MSG_NOSIGNAL), 5);
  const bool logged = loopUntil([&] { return log.lines->count("Cannot accept a request") == 1; });
  // A few more turns of the loop while still out of descriptors: it must not give up the socket.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 60);
  for (const int fd : filler) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_TRUE(logged) << log.lines->text();
  EXPECT_EQ(replyWhileLooping(asking), "shown\n") << log.lines->text();
  close(asking);
  EXPECT_EQ(log.lines->count("Cannot accept a request"), 1) << "logged once, not per try";
  EXPECT_EQ(log.lines->count("Accepting requests for the window again"), 1);
  EXPECT_TRUE(asked());
  EXPECT_EQ(shows, 2);
}

TEST_F(ShowListenerTest, ASocketFileRemovedIsMadeAgain) {
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(std::filesystem::remove(socketFile));
    EXPECT_TRUE(loopUntil([&] { return log.lines->count("was removed; made it again") == round; }))
        << log.lines->text();
    EXPECT_TRUE(std::filesystem::is_socket(socketFile));
    EXPECT_TRUE(asked());
  }
  // Something else put in its place is replaced too.
  std::filesystem::remove(socketFile);
  vq::test::TempDir scratch;
  const auto stray = scratch.write("stray", "x");
  std::filesystem::rename(stray, socketFile);
  EXPECT_TRUE(loopUntil([&] { return log.lines->count("was removed; made it again") == 3; }))
      << log.lines->text();
  EXPECT_TRUE(asked());
  EXPECT_EQ(shows, 3);
}

}  // namespace
}  // namespace vqapp
