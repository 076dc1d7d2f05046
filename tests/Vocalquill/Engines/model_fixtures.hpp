#pragma once

// Fixtures of the model tests: a loopback file server, an application folder in a temp folder,
// archives made with the real tar, spoken audio, and waiting for work posted to a manual main
// queue.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Vocalquill/Engines/model_folder_check.hpp"
#include "Vocalquill/Platform/Common/clip_audio_system.hpp"
#include "Vocalquill/Platform/Common/process.hpp"
#include "Vocalquill/Platform/Testing/manual_queue.hpp"
#include "Vocalquill/Platform/http.hpp"
#include "tests/support/file_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_limits.hpp"

namespace vqapp::testing {

// Serves registered bodies on 127.0.0.1 and counts the requests per path.
using FileServer = vq::test::FileServer;

// Points the application folder ($XDG_DATA_HOME/Vocalquill) at a temp folder for the test.
class ScopedAppFolder {
 public:
  ScopedAppFolder() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
  }
  ~ScopedAppFolder() {
    if (previous_) {
      ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  std::filesystem::path appFolder() const { return dir_.path() / "data" / "Vocalquill"; }
  const vq::test::TempDir& temp() const { return dir_; }

 private:
  vq::test::TempDir dir_;
  std::optional<std::string> previous_;
};

// Puts every file the loader reads into the model's install folder, with placeholder bytes: an
// install that a test's own recogniser (or none) stands behind.
inline void installModelFiles(const ScopedAppFolder& app, SherpaONNXModel model) {
  for (auto name : requiredModelFiles(model)) {
    app.temp().write("data/Vocalquill/models/sherpa-onnx/" + std::string(rawValue(model)) + "/" +
                         std::string(name),
                     "weights");
  }
}

// Builds "<top>/<files...>" into a .tar.bz2 with the real tar and returns its bytes.
inline std::string makeTarBz2(const vq::test::TempDir& scratch, const std::string& top,
                              const std::map<std::string, std::string>& files) {
  auto root = scratch.path() / "archive-src";
  for (const auto& [name, content] : files)
    scratch.write("archive-src/" + top + "/" + name, content);
  auto out = scratch.path() / "archive.tar.bz2";
  auto result = Process::run("/usr/bin/tar", {"-cjf", out.string(), "-C", root.string(), top});
  EXPECT_FALSE(result.launchError);
  EXPECT_EQ(result.status, 0);
  std::string bytes = vq::test::read_file(out);
  std::filesystem::remove_all(root);
  std::filesystem::remove(out);
  return bytes;
}

// Runs the manual main queue until `done` holds; the work it waits for runs on other threads.
template <typename Predicate>
bool pumpUntil(ManualQueue& main, Predicate done,
               std::chrono::milliseconds limit = vq::test::limits::kProgramStart) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (main.runPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  main.runPending();
  return true;
}

// Spoken English from espeak-ng followed by two seconds of silence, so that a voice-activity
// detector closes the segment.
inline AudioBuffer spokenClip(const vq::test::TempDir& dir) {
  auto wav = dir.path() / "speech.wav";
  auto made = Process::run("/usr/bin/espeak-ng",
                           {"-w", wav.string(), "Hello there. This is a dictation test."});
  EXPECT_EQ(made.status, 0);
  auto clip = readWavFile(wav);
  EXPECT_TRUE(clip);
  auto silence = static_cast<std::size_t>(clip->format.sampleRate * 2);
  for (auto& channel : clip->channels) channel.insert(channel.end(), silence, 0.0f);
  clip->frameLength += static_cast<std::uint32_t>(silence);
  clip->frameCapacity = clip->frameLength;
  return *clip;
}

// An HTTP layer whose every exchange throws, as a library fault on a download thread would.
class ThrowingHttp final : public Http {
 public:
  HttpOutcome perform(const HttpExchange&) override { throw std::runtime_error("socket table"); }
  HttpDownloadOutcome download(const HttpExchange&, const std::filesystem::path&,
                               const DownloadProgress&) override {
    throw std::runtime_error("socket table");
  }
};

}  // namespace vqapp::testing
