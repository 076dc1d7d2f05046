#pragma once

// Programs that tests start without a shell, each with an environment of its own.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_limits.hpp"

namespace vq::test {

// A running program in a process group of its own. Its standard output and error go to the
// given files (empty: /dev/null). The whole group (the program and whatever it started) is
// killed and the program reaped when the object goes, whatever the test's outcome.
class ChildProcess {
 public:
  struct Output {
    std::string stdoutFile;
    std::string stderrFile;
  };
  ChildProcess(std::vector<std::string> argv, const std::vector<std::string>& env,
               Output output = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Kills the group now; the object stays as a stopped program.
  void stop();
  // Kills the program alone, as a user or the system would, and reaps it; whatever it started
  // is left to fend for itself (and killed with the group when the object goes).
  void killProgramOnly();

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end; its standard output, or none when it could not start or failed.
std::optional<std::string> runProgram(std::vector<std::string> argv,
                                      const std::vector<std::string>& env);

// How a program ended: its exit status (-1 when a signal ended it) and its standard error.
struct Ended {
  int status = -1;
  std::string errors;
};
// Runs a program until it ends; none when it could not start, or did not end within `patience`
// (it is killed then).
std::optional<Ended> runUntilEnd(std::vector<std::string> argv, const std::vector<std::string>& env,
                                 std::chrono::seconds patience);

// The process id of a process that has ended (and been reaped): one no running process has.
pid_t endedProcessId();

// Whether a process of that id still runs (a zombie waiting to be reaped does not count).
bool processRuns(pid_t pid);

// Polls `done` every 50 ms; false once `patience` has run out (a hung program, not a timing
// check). Where the application bounds the same thing by a limit of its own, the patience is
// limits::beyond(that limit).
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds patience = limits::kProgramStart);

// The file's bytes, or empty when it cannot be read.
std::string readText(const std::filesystem::path& path);

}  // namespace vq::test
