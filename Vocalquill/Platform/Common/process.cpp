#include "Vocalquill/Platform/Common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace vqapp::Process {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// In the child between fork and exec: only calls that are safe there, no allocation. Reports
// the errno of a failed step through `report` and ends.
[[noreturn]] void startChild(const char* program, char* const* argv, pid_t parent, int input,
                             int output, int report) {
  // The child goes when the thread that started it goes (the application killed included), so
  // no unpacking goes on after the application ended. A parent gone already is gone for good.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::dup2(input, STDIN_FILENO) < 0 || (output >= 0 && ::dup2(output, STDOUT_FILENO) < 0)) {
    const int err = errno;
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
  }
  ::execve(program, argv, environ);
  const int err = errno;
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

Outcome run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            Options options) {
  Outcome outcome;
  Fd input;
  input.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input.fd < 0) {
    outcome.launchError = std::string("could not open /dev/null: ") + std::strerror(errno);
    return outcome;
  }

  auto makePipe = [&](Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      outcome.launchError = std::string("could not create a pipe: ") + std::strerror(errno);
      return false;
    }
    readEnd.fd = fds[0];
    writeEnd.fd = fds[1];
    return true;
  };
  Fd readEnd, writeEnd;
  if (options.captureOutput && !makePipe(readEnd, writeEnd)) return outcome;
  // The child writes the errno of a failed start here; a successful exec closes it unwritten.
  Fd reportRead, reportWrite;
  if (!makePipe(reportRead, reportWrite)) return outcome;

  std::vector<std::string> argvStore;
  argvStore.reserve(arguments.size() + 1);
  argvStore.push_back(program.string());
  argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    startChild(program.c_str(), argv.data(), parent, input.fd, writeEnd.fd, reportWrite.fd);
  }
  const int forkError = errno;
  writeEnd.reset();
  reportWrite.reset();
  if (pid < 0) {
    outcome.launchError = "could not start " + program.string() + ": " + std::strerror(forkError);
    return outcome;
  }
  int childError = 0;
  ssize_t reported = 0;
  do {
    reported = ::read(reportRead.fd, &childError, sizeof childError);
  } while (reported < 0 && errno == EINTR);
  if (reported == static_cast<ssize_t>(sizeof childError)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    outcome.launchError = "could not start " + program.string() + ": " + std::strerror(childError);
    return outcome;
  }

  // Until the program has ended and its output is read: each turn waits for output, for its end
  // (through a pidfd where the kernel has one, else by looking every few milliseconds) or for
  // the time limit, whichever comes first.
  using Clock = std::chrono::steady_clock;
  const auto deadline = options.timeLimit ? std::optional(Clock::now() + *options.timeLimit)
                                          : std::optional<Clock::time_point>();
  Fd ended;
  ended.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool outputOpen = options.captureOutput;
  bool exited = false;
  int wstatus = 0;
  auto kill = [&] {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    exited = true;
  };
  auto readOutput = [&] {
    char chunk[4096];
    const ssize_t got = ::read(readEnd.fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno != EINTR && errno != EAGAIN) outputOpen = false;
      return;
    }
    if (got == 0) {
      outputOpen = false;
      return;
    }
    const auto n = static_cast<std::size_t>(got);
    if (n > options.maxOutputBytes - outcome.standardOutput.size()) {
      outcome.standardOutput.append(chunk, options.maxOutputBytes - outcome.standardOutput.size());
      outcome.outputLimitExceeded = true;
      outputOpen = false;
      if (!exited) kill();
      return;
    }
    outcome.standardOutput.append(chunk, n);
  };
  while (!exited || outputOpen) {
    if (exited) {
      // Ended: what it wrote is read to its end, without waiting for any program it left behind
      // holding the pipe.
      pollfd drain{readEnd.fd, POLLIN, 0};
      if (::poll(&drain, 1, 0) <= 0 || (drain.revents & (POLLIN | POLLHUP)) == 0) break;
      readOutput();
      continue;
    }
    int timeout = -1;
    if (deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        kill();
        outcome.timeLimitExceeded = true;
        break;
      }
      timeout = static_cast<int>(std::min<long long>(left, 60000));
    }
    if (ended.fd < 0) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
    pollfd fds[2];
    nfds_t count = 0;
    if (ended.fd >= 0) fds[count++] = {ended.fd, POLLIN, 0};
    if (outputOpen) fds[count++] = {readEnd.fd, POLLIN, 0};
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) {
      outcome.launchError = std::string("could not wait for the program: ") + std::strerror(errno);
      kill();
      return outcome;
    }
    if (outputOpen && ready > 0 && (fds[count - 1].revents & (POLLIN | POLLHUP | POLLERR))) {
      readOutput();
      if (exited) break;
    }
    const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) {
      exited = true;
    } else if (done < 0 && errno != EINTR) {
      outcome.launchError = std::string("could not wait for the program: ") + std::strerror(errno);
      return outcome;
    }
  }
  if (WIFEXITED(wstatus)) {
    outcome.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    outcome.status = 128 + WTERMSIG(wstatus);
  }
  return outcome;
}

}  // namespace vqapp::Process
