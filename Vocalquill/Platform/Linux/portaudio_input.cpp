/*
 * Tests the default input device by opening a stream on it and closing it again without ever
 * starting it, so no audio is captured.
 */
#include <algorithm>

#include "Vocalquill/Platform/Linux/portaudio_library.hpp"
#include "Vocalquill/Platform/Linux/portaudio_runtime.hpp"

namespace vqapp::portaudio {

bool defaultInputOpens() {
  const Library* pa = library();
  if (pa == nullptr) return false;
  const PaDeviceIndex device = pa->GetDefaultInputDevice();
  const PaDeviceInfo* info = device == paNoDevice ? nullptr : pa->GetDeviceInfo(device);
  if (info == nullptr || info->maxInputChannels <= 0) return false;
  PaStreamParameters params{};
  params.device = device;
  // A mono device is opened with 1 channel, an eight-channel one with 2. Asking for more than
  // maxInputChannels would make the open fail on a working microphone.
  params.channelCount = std::min(info->maxInputChannels, 2);
  params.sampleFormat = paFloat32;
  params.suggestedLatency = info->defaultHighInputLatency;
  PaStream* stream = nullptr;
  if (pa->OpenStream(&stream, &params, nullptr, info->defaultSampleRate, 1024, paNoFlag, nullptr,
                    nullptr) != paNoError) {
    return false;
  }
  pa->CloseStream(stream);
  return true;
}

}  // namespace vqapp::portaudio
