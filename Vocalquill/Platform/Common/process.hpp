#pragma once

// Child processes, started with fork and exec and never through a shell: each argument reaches
// the program as one argv entry, whatever characters it holds. A child never outlives the thread
// that started it: when that thread or the whole application ends (even killed), the child is
// killed too, so no archive goes on being unpacked by a program nobody waits for.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vqapp::Process {

struct Outcome {
  // Set when the program could not be started; nothing else is meaningful then.
  std::optional<std::string> launchError;
  // The exit status; for a program ended by a signal, 128 plus the signal number.
  int status = 0;
  // What the program wrote to its standard output, when asked for.
  std::string standardOutput;
  // The output went past `maxOutputBytes`: the program was killed and `standardOutput` holds
  // only the part up to the limit.
  bool outputLimitExceeded = false;
  // The program was still running when `timeLimit` ran out: it was killed, and `status` says so.
  bool timeLimitExceeded = false;
};

struct Options {
  // Collect the standard output instead of passing it through.
  bool captureOutput = false;
  // The most output collected; a program writing more is ended, so a listing of a hostile
  // input cannot fill memory.
  std::size_t maxOutputBytes = std::numeric_limits<std::size_t>::max();
  // The longest the program may run; a program that hangs is killed at the limit rather than
  // waited for for ever. None: no limit.
  std::optional<std::chrono::milliseconds> timeLimit = std::nullopt;
};

// Runs `program` (an absolute path) with `arguments` and waits for it to end. Standard input is
// /dev/null; standard error is inherited; no signal is blocked in the child.
Outcome run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            Options options = {});

}  // namespace vqapp::Process
