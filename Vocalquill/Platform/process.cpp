/*
 * Runs a program to its end and reports the result in an Outcome. Stdin is set to /dev/null and
 * stdout optionally to a pipe, then the child is spawned, its output drained up to a limit, and
 * the child reaped. Draining comes before waiting, because a child blocked on a full pipe would
 * never exit. Failures of the pipe, the spawn or the wait end the run early with a text in
 * launchError.
 */
#include "Vocalquill/Platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vqapp::Process {
namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

Outcome run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            Options options) {
  Outcome outcome;
  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  Fd readEnd, writeEnd;
  if (options.captureOutput) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      outcome.launchError = std::string("could not create a pipe: ") + std::strerror(errno);
      return outcome;
    }
    readEnd.fd = fds[0];
    writeEnd.fd = fds[1];
    // The copy made by dup2 lacks the close-on-exec flag, so the program keeps its stdout while
    // the pipe's original descriptors close at exec.
    posix_spawn_file_actions_adddup2(&files.actions, writeEnd.fd, STDOUT_FILENO);
  }

  std::vector<std::string> argvStore;
  argvStore.reserve(arguments.size() + 1);
  argvStore.push_back(program.string());
  argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
  // These pointers refer into argvStore, so they are taken only once it has its final contents.
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &files.actions, nullptr, argv.data(), environ);
  // The parent's write end must be closed before reading: while it is open, read would never
  // report the end of the output.
  writeEnd.reset();
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    outcome.launchError = "could not start " + program.string() + ": " + std::strerror(rc);
    return outcome;
  }

  if (options.captureOutput) {
    char chunk[4096];
    for (;;) {
      ssize_t got = ::read(readEnd.fd, chunk, sizeof chunk);
      if (got > 0) {
        auto n = static_cast<std::size_t>(got);
        // The stored size never passes the limit, so the subtraction cannot wrap. With a limit of
        // 5000 and 4096 bytes held, a read of 1000 exceeds the 904 left: 904 are kept and the
        // child is killed. Output of exactly 5000 bytes is not flagged.
        if (n > options.maxOutputBytes - outcome.standardOutput.size()) {
          outcome.standardOutput.append(chunk,
                                        options.maxOutputBytes - outcome.standardOutput.size());
          outcome.outputLimitExceeded = true;
          ::kill(pid, SIGKILL);
          break;
        }
        outcome.standardOutput.append(chunk, n);
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }

  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      outcome.launchError = std::string("could not wait for the program: ") + std::strerror(errno);
      return outcome;
    }
  }
  if (WIFEXITED(wstatus)) {
    outcome.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    // Follows the shell's convention for death by signal: SIGKILL, which is 9, gives 137.
    outcome.status = 128 + WTERMSIG(wstatus);
  }
  return outcome;
}

}  // namespace vqapp::Process
