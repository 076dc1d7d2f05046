/*
 * Locates the probe program next to the running executable, runs it and turns its exit status into
 * a yes or no. Once the probe has started, its output is logged before the outcome is judged. The
 * limits are checked ahead of the status, so a probe that exceeded one is not judged by its exit
 * code.
 */
#include "Vocalquill/Platform/Linux/microphone_probe.hpp"

#include <string>
#include <string_view>
#include <system_error>

#include "Vocalquill/Platform/Common/process.hpp"
#include "Vocalquill/Platform/log.hpp"

namespace vqapp::microphone_probe {

std::filesystem::path besideExecutable() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // PortAudioSystem takes an empty probe path as "not installed" and looks within its own process
  // instead.
  if (ec) return {};
  return self.parent_path() / kProgramName;
}

bool microphoneOpens(const std::filesystem::path& program) {
  const auto& log = Logger::speech();
  const auto outcome =
      Process::run(program, {},
                   {.captureOutput = true, .maxOutputBytes = kMaxOutputBytes, .timeLimit = kTimeLimit});
  if (outcome.launchError) {
    log.error("Microphone probe could not start: {}", Public(*outcome.launchError));
    return false;
  }
  std::string_view text = outcome.standardOutput;
  std::size_t lines = 0;
  while (!text.empty()) {
    // A last line without a newline gives npos: substr then takes all that is left, and text
    // becomes empty, which ends the loop. Blank lines are skipped before counting.
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    if (++lines <= kMaxLoggedLines) log.libraryLine(line);
  }
  // With 250 non-empty lines, the first 200 are logged and this adds that 50 more were left out.
  if (lines > kMaxLoggedLines) {
    log.libraryLine(std::to_string(lines - kMaxLoggedLines) +
                    " more lines of the audio libraries left out");
  }
  if (outcome.timeLimitExceeded) {
    log.error("Microphone probe gave no answer within {} s; counted as no microphone",
              static_cast<long>(kTimeLimit.count()));
    return false;
  }
  if (outcome.outputLimitExceeded) {
    log.error("Microphone probe printed more than {} bytes; counted as no microphone",
              kMaxOutputBytes);
    return false;
  }
  switch (outcome.status) {
    case 0:
      return true;
    // Status 1 is the probe's ordinary "none opens", so it is not logged as an error; status 2
    // falls to the default.
    case 1:
      return false;
    default:
      log.error("Microphone probe ended with status {}; counted as no microphone",
                outcome.status);
      return false;
  }
}

}  // namespace vqapp::microphone_probe
