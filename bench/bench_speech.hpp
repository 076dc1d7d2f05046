#pragma once

// Spoken English for the benchmarks of the voice-activity path: espeak-ng's sentences with
// pauses between them, converted by sox to the rate and channels asked for and repeated to the
// length asked for, as interleaved float samples (empty when either program is missing); and
// the Silero detector's settings they all use on it.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/shared-types/stt_backend.hpp"

namespace vq::bench {

inline VadConfig sileroConfig(const std::string& model) {
  VadConfig::Silero s;
  s.model_path = model;
  s.threshold = 0.5f;
  s.min_silence_duration = 0.3f;
  s.min_speech_duration = 0.25f;
  s.max_speech_duration = 20.f;
  return VadConfig{s};
}

inline bool runQuietly(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline std::vector<float> spokenAudio(double seconds, int rate, int channels) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vq-bench-speech-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string wav = (dir / "speech.wav").string();
  const std::string raw = (dir / "speech.raw").string();
  const std::string text =
      "Voice typing turns speech into text. [[_::_::_::_::]] The quick brown fox jumps over the "
      "lazy dog. [[_::_::_::_::]] Hold the key, speak, and the words appear where you type.";
  std::vector<float> out;
  if (runQuietly({"espeak-ng", "-g", "20", "-w", wav, text}) &&
      runQuietly({"sox", "-q", wav, "-t", "raw", "-r", std::to_string(rate), "-c",
                  std::to_string(channels), "-e", "floating-point", "-b", "32", raw, "pad", "0",
                  "0.8", "gain", "-3"})) {
    std::ifstream in(raw, std::ios::binary | std::ios::ate);
    std::vector<float> one(static_cast<std::size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(one.data()), static_cast<std::streamsize>(one.size() * 4));
    const auto total =
        static_cast<std::size_t>(seconds * rate) * static_cast<std::size_t>(channels);
    while (!one.empty() && out.size() < total) {
      const auto take = std::min(one.size(), total - out.size());
      out.insert(out.end(), one.begin(), one.begin() + static_cast<std::ptrdiff_t>(take));
    }
  }
  fs::remove_all(dir);
  return out;
}

}  // namespace vq::bench
