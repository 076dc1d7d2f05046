/*
 * Builds a throwaway desktop session for a test by running the real daemons as child processes.
 * The constructor starts the bus first, publishes its address in this process's environment, and
 * only then starts the keyring, which finds both the bus and its folders through inherited
 * variables. It never throws for a daemon that fails to come up: it records the reason in failure_
 * and returns early, and the destructor cleans up whatever did start. Because the environment is
 * process-wide, these objects must be destroyed in reverse order of creation.
 */
#include "tests/support/secret_service_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/test_limits.hpp"

// Passed to posix_spawnp explicitly, so a child sees the setenv calls made here just before it
// starts.
extern char** environ;

namespace vq::test {
namespace {

// Spawns argv with stdin/stdout redirected to the given fds (-1: /dev/null). Returns the pid.
pid_t spawn(const std::vector<std::string>& args, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Runs argv to completion and returns its stdout.
std::string run(const std::vector<std::string>& args) {
  int fds[2];
  // Close-on-exec keeps the child from holding the original pipe ends; the copies that dup2 makes
  // on 0 and 1 do not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = spawn(args, -1, fds[1]);
  // Our own write end has to go before the read loop, or read would never report end of input.
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  // Reaped only after the output is drained: a child blocked on a full pipe would never exit if we
  // waited first.
  if (pid > 0) waitpid(pid, nullptr, 0);
  return out;
}

}  // namespace

SecretServiceSession::SecretServiceSession(bool withKeyring) {
  // Copied into a string at once, since the setenv below may invalidate the pointer from getenv.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    hadAddress_ = true;
    previousAddress_ = a;
  }
  auto socketDir = dir_ / "bus";
  std::filesystem::create_directories(socketDir);
  const std::string config = privateSessionBusConfig(socketDir);
  auto configFile = dir_.write("bus.conf", config);

  // --fork: the daemon prints its address and pid and the first process exits.
  std::string out = run({"dbus-daemon", "--config-file=" + configFile.string(), "--fork",
                         "--print-address=1", "--print-pid=1"});
  // The address is the first line and the pid the second. For "unix:path=/tmp/x\n1234\n" newline
  // is 16, so the address is the first 16 characters and atoi starts at index 17, giving 1234.
  auto newline = out.find('\n');
  if (out.empty() || newline == std::string::npos) {
    failure_ = "D-Bus cannot run here: dbus-daemon did not start a session bus";
    busUnavailable_ = true;
    return;
  }
  std::string address = out.substr(0, newline);
  busPid_ = static_cast<pid_t>(std::atoi(out.c_str() + newline + 1));
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  if (!withKeyring) return;

  auto home = dir_ / "home";
  auto runtime = dir_ / "run";
  std::filesystem::create_directories(home / ".local/share");
  std::filesystem::create_directories(runtime);
  // The XDG rules want the runtime folder accessible to its owner alone.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  // The keyring daemon takes its folders from the environment it inherits.
  std::string saved[3];
  const char* names[3] = {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"};
  std::string values[3] = {home.string(), (home / ".local/share").string(), runtime.string()};
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    saved[i] = v ? v : "";
    setenv(names[i], values[i].c_str(), 1);
  }
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    failure_ = "pipe failed";
    return;
  }
  // --foreground keeps the daemon as our direct child, so this pid can later be signalled and
  // waited for.
  keyringPid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                      in[0], -1);
  close(in[0]);
  // --unlock reads the login keyring's password up to end of input.
  const char password[] = "vocalquill-test";
  (void)!write(in[1], password, sizeof password - 1);
  close(in[1]);
  // The child received its copy of the environment when it was spawned, so ours can be put back
  // already. An empty saved value stands for a variable that was not set.
  for (int i = 0; i < 3; ++i) {
    if (saved[i].empty()) {
      unsetenv(names[i]);
    } else {
      setenv(names[i], saved[i].c_str(), 1);
    }
  }
  if (keyringPid_ <= 0) {
    failure_ = "gnome-keyring-daemon could not be started";
    return;
  }
  // A started process is not yet a usable service, so the bus is asked repeatedly until the name
  // has an owner.
  const bool named = eventually(
      [&] {
        return run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                    "string:org.freedesktop.secrets"})
                   .find("boolean true") != std::string::npos;
      },
      limits::kProgramStart);
  if (!named) failure_ = "gnome-keyring-daemon did not take the Secret Service name";
}

// The keyring is stopped and reaped before the bus goes and before dir_, destroyed after this
// body, removes its files. Both pids are checked for being positive because kill treats 0 and -1
// as groups of processes. The bus is not waited for: after --fork it is no longer our direct
// child.
SecretServiceSession::~SecretServiceSession() {
  if (keyringPid_ > 0) {
    kill(keyringPid_, SIGTERM);
    waitpid(keyringPid_, nullptr, 0);
  }
  if (busPid_ > 0) kill(busPid_, SIGTERM);
  if (hadAddress_) {
    setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace vq::test
