#pragma once

// PortAudio, loaded when audio is first needed instead of at start: linked in, it brings ALSA,
// JACK and Berkeley DB (JACK's) into the process at start, about a megabyte that an idle
// application has no use for. The declarations are the library's own header's; only the
// loading is ours. Once loaded it stays (PortAudio itself is started and shut down as needed,
// portaudio_runtime.hpp).

#include <portaudio.h>

namespace vqapp::portaudio {

// The functions of PortAudio this application calls.
struct Library {
  decltype(&::Pa_Initialize) Initialize;
  decltype(&::Pa_Terminate) Terminate;
  decltype(&::Pa_GetErrorText) GetErrorText;
  decltype(&::Pa_GetDeviceCount) GetDeviceCount;
  decltype(&::Pa_GetDefaultInputDevice) GetDefaultInputDevice;
  decltype(&::Pa_GetDeviceInfo) GetDeviceInfo;
  decltype(&::Pa_GetHostApiInfo) GetHostApiInfo;
  decltype(&::Pa_OpenStream) OpenStream;
  decltype(&::Pa_CloseStream) CloseStream;
  decltype(&::Pa_StartStream) StartStream;
  decltype(&::Pa_StopStream) StopStream;
  decltype(&::Pa_IsStreamActive) IsStreamActive;
};

// The library, loaded at the first call, from any thread; none when it cannot be loaded or lacks
// a function, which every later call answers the same way.
const Library* library();

}  // namespace vqapp::portaudio
