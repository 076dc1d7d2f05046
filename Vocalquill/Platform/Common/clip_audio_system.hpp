#pragma once

// Audio from a recorded clip in place of a microphone, for tests and for runs without a sound
// card. Each engine replays the clip from its start in buffers of the tap's size, either on a
// thread of its own paced like a real device or, in manual mode, when the owner calls pump().

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Vocalquill/Platform/audio.hpp"

namespace vqapp {

// Reads 16-bit PCM or 32-bit float WAV data into one planar buffer; none when unreadable.
std::optional<AudioBuffer> readWavFile(const std::filesystem::path& path);

class ClipAudioSystem final : public AudioSystem {
 public:
  enum class Delivery { paced, manual };

  ClipAudioSystem(AudioBuffer clip, Delivery delivery);
  ~ClipAudioSystem() override;

  std::vector<AudioDevice> inputDevices() override;
  std::optional<AudioDevice> defaultInputDevice() override;
  std::unique_ptr<AudioEngine> makeEngine() override;
  std::uint64_t captureStartFailures() override { return startFailures_.load(); }

  // Scripting for tests.
  void setStartError(std::optional<std::string> error);
  void setDefaultDevice(std::optional<AudioDevice> device);
  // Manual delivery: hands up to `maxBuffers` further buffers of the running engine to its tap
  // on the calling thread; returns how many were delivered.
  std::size_t pump(std::size_t maxBuffers = static_cast<std::size_t>(-1));
  int enginesMade() const { return enginesMade_.load(); }
  bool anyEngineRunning() const;

  class Engine;

 private:
  friend class Engine;
  AudioBuffer clip_;
  Delivery delivery_;
  mutable std::mutex mutex_;
  std::optional<std::string> startError_;
  std::optional<AudioDevice> defaultDevice_;
  Engine* running_ = nullptr;  // the engine whose capture runs; not owned
  std::atomic<int> enginesMade_{0};
  std::atomic<std::uint64_t> startFailures_{0};
};

}  // namespace vqapp
