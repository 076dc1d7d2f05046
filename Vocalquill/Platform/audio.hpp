#pragma once

// Microphone capture and sample-rate conversion. Engines tap the default input in its own format
// and convert where they need another; nothing here knows about speech.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vqapp {

struct AudioFormat {
  double sampleRate = 0;
  std::uint32_t channelCount = 0;
  bool operator==(const AudioFormat&) const = default;
};

// Planar 32-bit float samples. `channels` is empty when the buffer carries no float data.
struct AudioBuffer {
  AudioFormat format;
  std::uint32_t frameLength = 0;
  std::uint32_t frameCapacity = 0;
  std::vector<std::vector<float>> channels;

  // A buffer with room for `capacity` frames of `format`; none when no frame fits.
  static std::optional<AudioBuffer> allocate(const AudioFormat& format, std::uint32_t capacity);
};

struct AudioDevice {
  std::string name;
  std::string uniqueId;
};

// Called on the engine's capture thread for every captured buffer.
using TapBlock = std::function<void(const AudioBuffer&)>;

// One capture pipeline on the default input.
class AudioEngine {
 public:
  virtual ~AudioEngine() = default;
  // The default input's own format (bus 0).
  virtual AudioFormat inputFormat() = 0;
  virtual std::string inputNodeDescription() = 0;
  virtual void installTap(std::uint32_t bufferSize, TapBlock block) = 0;
  virtual void removeTap() = 0;
  // Prepares and starts capture; the error text when it could not start.
  virtual std::optional<std::string> start() = 0;
  virtual void stop() = 0;
  virtual bool isRunning() = 0;
};

class AudioConverter {
 public:
  virtual ~AudioConverter() = default;
  // Converts `input` into `output` (allocated by the caller in the target format). Returns the
  // error text on failure.
  virtual std::optional<std::string> convert(const AudioBuffer& input, AudioBuffer& output) = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  virtual std::vector<AudioDevice> inputDevices() = 0;
  virtual std::optional<AudioDevice> defaultInputDevice() = 0;
  virtual std::unique_ptr<AudioEngine> makeEngine() = 0;
  // Whether the default input can be captured from now. With none, a system whose device list
  // can be out of date reads it again first (where that would not disturb a capture under way),
  // so a microphone connected since is found.
  virtual bool canCapture() { return defaultInputDevice().has_value(); }
  // Whether a recording about to start may try the default input. Where a look is slow, a look
  // that found one answers without looking again: the recording's own start is the next look
  // (a start that fails counts in captureStartFailures, and the answer after it looks again).
  // Elsewhere this is canCapture().
  virtual bool canCaptureForRecording() { return canCapture(); }
  // How many capture starts failed so far in this process (where the system counts them).
  virtual std::uint64_t captureStartFailures() { return 0; }
};

// Frames an output buffer needs for `frames` input frames converted between two rates,
// truncated. A rate that is zero, negative or not finite gives 0 instead of undefined arithmetic.
std::uint32_t convertedFrameCapacity(double toRate, double fromRate, std::uint32_t frames);

// Root mean square of the first channel over the frame length; 0 for a buffer without float
// data or without frames.
double firstChannelRms(const AudioBuffer& buffer);

}  // namespace vqapp
