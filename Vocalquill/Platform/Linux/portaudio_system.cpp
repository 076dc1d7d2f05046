#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/Linux/microphone_probe.hpp"
#include "Vocalquill/Platform/Linux/portaudio_library.hpp"
#include "Vocalquill/Platform/Linux/portaudio_runtime.hpp"
#include "Vocalquill/Platform/audio.hpp"

namespace vqapp {
namespace {

using portaudio::Runtime;

// What the latest look at the default input, or the latest capture start, found. Shared by the
// system and its engines, read and written from any thread.
struct CaptureRecord {
  enum : int { unknown, present, absent };
  std::atomic<int> last{unknown};
  std::atomic<std::uint64_t> startFailures{0};

  void note(bool found) { last = found ? present : absent; }
};

// PortAudio's functions, once a runtime access found it started (Access::ready): nothing calls it
// before.
const portaudio::Library& pa() { return *portaudio::library(); }

class PortAudioEngine final : public AudioEngine {
 public:
  explicit PortAudioEngine(std::shared_ptr<CaptureRecord> record)
      : record_(std::move(record)), lease_(Runtime::shared()) {
    Runtime::Access access(Runtime::shared());
    device_ = access.ready() ? pa().GetDefaultInputDevice() : paNoDevice;
  }
  ~PortAudioEngine() override { closeStream(); }

  AudioFormat inputFormat() override {
    Runtime::Access access(Runtime::shared());
    return formatOf(device_);
  }

  std::string inputNodeDescription() override {
    Runtime::Access access(Runtime::shared());
    const PaDeviceInfo* info = device_ == paNoDevice ? nullptr : pa().GetDeviceInfo(device_);
    return info == nullptr ? std::string("<no input device>")
                           : fmt::format("PortAudio input \"{}\"", info->name);
  }

  void installTap(std::uint32_t bufferSize, TapBlock block) override {
    std::lock_guard lock(tapMutex_);
    bufferSize_ = bufferSize;
    tap_ = std::move(block);
  }

  void removeTap() override {
    std::lock_guard lock(tapMutex_);
    tap_ = nullptr;
  }

  std::optional<std::string> start() override {
    auto error = startStream();
    if (error) ++record_->startFailures;
    record_->note(!error);
    return error;
  }

  void stop() override { closeStream(); }

  bool isRunning() override {
    Runtime::Access access(Runtime::shared());
    return stream_ != nullptr && pa().IsStreamActive(stream_) == 1;
  }

 private:
  std::optional<std::string> startStream() {
    Runtime::Access access(Runtime::shared());
    if (stream_ != nullptr) return std::nullopt;
    const AudioFormat format = formatOf(device_);
    if (format.channelCount == 0 || format.sampleRate <= 0)
      return std::string("no default input device");
    format_ = format;
    PaStreamParameters params{};
    params.device = device_;
    params.channelCount = static_cast<int>(format.channelCount);
    params.sampleFormat = paFloat32 | paNonInterleaved;
    params.suggestedLatency = pa().GetDeviceInfo(device_)->defaultHighInputLatency;
    PaError err = pa().OpenStream(&stream_, &params, nullptr, format.sampleRate, bufferSize_,
                                paNoFlag, &PortAudioEngine::callback, this);
    if (err != paNoError) {
      stream_ = nullptr;
      return std::string(pa().GetErrorText(err));
    }
    access.streamOpened();
    err = pa().StartStream(stream_);
    if (err != paNoError) {
      closeStream(access);
      return std::string(pa().GetErrorText(err));
    }
    return std::nullopt;
  }

  // The device's own format, at most two channels; nothing for no device. Under the lock.
  static AudioFormat formatOf(PaDeviceIndex device) {
    const PaDeviceInfo* info = device == paNoDevice ? nullptr : pa().GetDeviceInfo(device);
    if (info == nullptr) return {};
    return {info->defaultSampleRate,
            static_cast<std::uint32_t>(std::clamp(info->maxInputChannels, 0, 2))};
  }

  static int callback(const void* input, void*, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioEngine*>(user);
    const auto* const* planes = static_cast<const float* const*>(input);
    AudioBuffer buffer;
    buffer.format = self->format_;
    buffer.frameLength = static_cast<std::uint32_t>(frames);
    buffer.frameCapacity = buffer.frameLength;
    if (planes != nullptr) {
      for (std::uint32_t c = 0; c < self->format_.channelCount; ++c) {
        buffer.channels.emplace_back(planes[c], planes[c] + frames);
      }
    }
    std::lock_guard lock(self->tapMutex_);
    if (self->tap_) self->tap_(buffer);
    return paContinue;
  }

  void closeStream() {
    Runtime::Access access(Runtime::shared());
    closeStream(access);
  }
  void closeStream(Runtime::Access& access) {
    if (stream_ == nullptr) return;
    pa().StopStream(stream_);
    pa().CloseStream(stream_);
    stream_ = nullptr;
    access.streamClosed();
  }

  std::shared_ptr<CaptureRecord> record_;
  // The device index below stays valid while the lease is held.
  Runtime::Lease lease_;
  PaDeviceIndex device_ = paNoDevice;
  PaStream* stream_ = nullptr;
  AudioFormat format_;
  std::uint32_t bufferSize_ = 4096;
  std::mutex tapMutex_;
  TapBlock tap_;
};

class PortAudioSystem final : public AudioSystem {
 public:
  explicit PortAudioSystem(std::filesystem::path probe) : probe_(std::move(probe)) {}

  std::vector<AudioDevice> inputDevices() override {
    Runtime::Access access(Runtime::shared());
    std::vector<AudioDevice> devices;
    if (!access.ready()) return devices;
    const PaDeviceIndex count = pa().GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
      if (auto device = describe(i)) devices.push_back(*device);
    }
    return devices;
  }

  std::optional<AudioDevice> defaultInputDevice() override {
    Runtime::Access access(Runtime::shared());
    if (!access.ready()) return std::nullopt;
    return describe(pa().GetDefaultInputDevice());
  }

  bool canCapture() override {
    const bool found = look();
    record_->note(found);
    return found;
  }

  bool canCaptureForRecording() override {
    // A microphone found at the last look (or by the last recording) is tried by the recording
    // itself, which starts PortAudio in this process anyway: the press does not wait for the
    // probe. After a look or a start that found none, the user may have connected one since.
    if (record_->last == CaptureRecord::present) return true;
    return canCapture();
  }

  std::uint64_t captureStartFailures() override { return record_->startFailures; }

  std::unique_ptr<AudioEngine> makeEngine() override {
    return std::make_unique<PortAudioEngine>(record_);
  }

 private:
  bool look() {
    {
      Runtime::Access access(Runtime::shared());
      // A capture under way has its device.
      if (access.capturing()) return true;
      // While a capture engine exists PortAudio runs anyway, with the device list it read then.
      // Without a probe program it is started here for the look, which reads the devices anew.
      if (access.leased() || !probeInstalled()) {
        return access.ready() && portaudio::defaultInputOpens();
      }
    }
    // Nothing of PortAudio runs in this process: the probe looks, in a process of its own, at
    // the devices there are now.
    return microphone_probe::microphoneOpens(probe_);
  }

  static std::optional<AudioDevice> describe(PaDeviceIndex index) {
    if (index == paNoDevice) return std::nullopt;
    const PaDeviceInfo* info = pa().GetDeviceInfo(index);
    if (info == nullptr || info->maxInputChannels <= 0) return std::nullopt;
    const PaHostApiInfo* host = pa().GetHostApiInfo(info->hostApi);
    return AudioDevice{info->name,
                       fmt::format("{}:{}", host != nullptr ? host->name : "?", info->name)};
  }

  bool probeInstalled() const {
    std::error_code ec;
    return !probe_.empty() && std::filesystem::is_regular_file(probe_, ec);
  }

  std::filesystem::path probe_;
  std::shared_ptr<CaptureRecord> record_ = std::make_shared<CaptureRecord>();
};

}  // namespace

std::shared_ptr<AudioSystem> makePortAudioSystem(std::filesystem::path microphoneProbe) {
  return std::make_shared<PortAudioSystem>(std::move(microphoneProbe));
}

}  // namespace vqapp
