#pragma once

// The application's side of vocalquill-microphone-probe (microphone_probe_main.cpp): whether a
// microphone opens, asked of a process of its own so that the audio libraries' plugins never
// enter the application while it rests. The probe runs with a time limit; what it prints is read
// up to a limit and goes to the log store at debug level, never to the terminal.

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace vqapp::microphone_probe {

inline constexpr const char* kProgramName = "vocalquill-microphone-probe";
inline constexpr std::chrono::seconds kTimeLimit{10};
inline constexpr std::size_t kMaxOutputBytes = 256 * 1024;
// The most lines of the probe's output that reach the log per look; the rest are counted.
inline constexpr std::size_t kMaxLoggedLines = 200;

// The probe installed beside the running program.
std::filesystem::path besideExecutable();

// Runs `program` and says whether it found a microphone that opens. A probe that cannot start,
// outlives the time limit, prints past the output limit or ends abnormally counts as "none",
// with an error in the log.
bool microphoneOpens(const std::filesystem::path& program);

}  // namespace vqapp::microphone_probe
