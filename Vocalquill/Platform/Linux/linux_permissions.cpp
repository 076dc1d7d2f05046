#include <portaudio.h>

#include <algorithm>

#include "Vocalquill/Platform/permissions.hpp"

namespace vqapp {
namespace {

bool portAudioReady() {
  static const bool ready = Pa_Initialize() == paNoError;
  return ready;
}

// Opening (and at once closing) the default input is the only test Linux offers: a sandbox or a
// missing device makes it fail, which is what "not authorized" means to the callers.
bool captureDeviceOpens() {
  if (!portAudioReady()) return false;
  const PaDeviceIndex device = Pa_GetDefaultInputDevice();
  const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
  if (info == nullptr || info->maxInputChannels <= 0) return false;
  PaStreamParameters params{};
  params.device = device;
  params.channelCount = std::min(info->maxInputChannels, 2);
  params.sampleFormat = paFloat32;
  params.suggestedLatency = info->defaultHighInputLatency;
  PaStream* stream = nullptr;
  if (Pa_OpenStream(&stream, &params, nullptr, info->defaultSampleRate, 1024, paNoFlag, nullptr,
                    nullptr) != paNoError) {
    return false;
  }
  Pa_CloseStream(stream);
  return true;
}

class LinuxPermissions final : public Permissions {
 public:
  AuthorizationStatus microphoneStatus() override {
    return captureDeviceOpens() ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
  }
  void requestMicrophoneAccess(std::function<void(bool)> completion) override {
    const bool granted = microphoneStatus() == AuthorizationStatus::authorized;
    if (completion) completion(granted);
  }
  AuthorizationStatus speechStatus() override { return AuthorizationStatus::authorized; }
  void requestSpeechAuthorization(std::function<void(AuthorizationStatus)> completion) override {
    if (completion) completion(AuthorizationStatus::authorized);
  }
  bool microphoneIsAPermission() const override { return false; }
  bool speechRecognitionUsed() const override { return false; }
};

}  // namespace

std::shared_ptr<Permissions> makeLinuxPermissions() { return std::make_shared<LinuxPermissions>(); }

}  // namespace vqapp
