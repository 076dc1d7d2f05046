#include <portaudio.h>

#include <algorithm>

#include "Vocalquill/Platform/Linux/portaudio_runtime.hpp"

namespace vqapp::portaudio {

bool defaultInputOpens() {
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

}  // namespace vqapp::portaudio
