/*
 * Starts programs with posix_spawnp and sees to their end. ChildProcess leaves its program running
 * in a group of its own, while runProgram and runUntilEnd use spawnPiped to collect one output
 * stream and reap the program themselves. runProgram blocks for as long as the program takes;
 * runUntilEnd and eventually() poll against a steady-clock deadline.
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace vq::test {
namespace {

// The result points into `strings`, which must outlive it unchanged. The closing null marks the
// end of the array for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

void redirect(posix_spawn_file_actions_t* actions, int fd, const std::string& file) {
  if (file.empty()) {
    posix_spawn_file_actions_addopen(actions, fd, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& env,
                           Output output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  redirect(&actions, 1, output.stdoutFile);
  redirect(&actions, 2, output.stderrFile);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, which lets stop() reach all of it
  // through -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> envCopy = env;
  auto args = pointers(argv);
  auto envp = pointers(envCopy);
  if (posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data()) != 0) {
    // After a failed spawn the stored pid is unspecified, and started() and stop() rely on its
    // sign.
    pid_ = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Makes a second stop(), such as the destructor's, do nothing.
  pid_ = -1;
}

pid_t endedProcessId() {
  const pid_t pid = fork();
  // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
  // otherwise be flushed twice.
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

bool processRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // "pid (name) state ...": the state follows the last parenthesis.
  const auto close = text.rfind(')');
  // The name may itself hold parentheses, hence the search from the end. In "42 (sh) Z 1" the last
  // one is at 6 and the state at 8, so this zombie gives false.
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

void ChildProcess::killProgramOnly() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // pid_ is kept, unlike in stop(), because it is also the group's id, which stop() needs to kill
  // what the program left behind. started() therefore stays true.
  waitpid(pid_, nullptr, 0);
}

namespace {

// Starts a program with its standard input from /dev/null, the output `piped` (1 or 2) into a
// pipe whose reading end is returned, and the other to /dev/null; none when it cannot start.
std::optional<int> spawnPiped(std::vector<std::string> argv, const std::vector<std::string>& env,
                              int piped, pid_t& pid) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy made by dup2 lacks the close-on-exec flag, so it alone of the pipe's descriptors
  // stays open in the program.
  posix_spawn_file_actions_adddup2(&actions, fds[1], piped);
  posix_spawn_file_actions_addopen(&actions, piped == 1 ? 2 : 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> envCopy = env;
  auto args = pointers(argv);
  auto envp = pointers(envCopy);
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a writing end, reading would never come to an end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  return fds[0];
}

// Appends what can be read from `fd` now (all of it, for a blocking one) to `out`.
void readAvailable(int fd, std::string& out) {
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<std::string> runProgram(std::vector<std::string> argv,
                                      const std::vector<std::string>& env) {
  pid_t pid = -1;
  const auto output = spawnPiped(std::move(argv), env, 1, pid);
  if (!output) return std::nullopt;
  std::string out;
  // Reading comes before waiting: a program that fills the pipe would otherwise block on its write
  // while this process waits for it.
  readAvailable(*output, out);
  close(*output);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::optional<Ended> runUntilEnd(std::vector<std::string> argv, const std::vector<std::string>& env,
                                 std::chrono::seconds patience) {
  pid_t pid = -1;
  const auto errors = spawnPiped(std::move(argv), env, 2, pid);
  if (!errors) return std::nullopt;
  // An empty pipe now ends readAvailable() at once, leaving the loop free to check the program and
  // the deadline.
  fcntl(*errors, F_SETFL, O_NONBLOCK);
  Ended ended;
  int status = 0;
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  while (true) {
    readAvailable(*errors, ended.errors);
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > giveUp) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(*errors);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Picks up what was written between the last read and the program's end.
  readAvailable(*errors, ended.errors);
  close(*errors);
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  // The deadline is checked only after a failed `done`, so `done` runs at least once, even with no
  // patience, and once more after the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // For a file that is missing or empty this only sets the stream's fail bit, and the text stays
  // empty, so callers can poll a file that does not exist yet.
  s << in.rdbuf();
  return s.str();
}

}  // namespace vq::test
