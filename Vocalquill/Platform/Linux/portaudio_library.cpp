#include "Vocalquill/Platform/Linux/portaudio_library.hpp"

#include <dlfcn.h>

namespace vqapp::portaudio {
namespace {

template <typename Function>
bool resolve(void* handle, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(::dlsym(handle, name));
  return slot != nullptr;
}

const Library* load() {
  void* handle = ::dlopen("libportaudio.so.2", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  static Library lib;
  const bool complete = resolve(handle, "Pa_Initialize", lib.Initialize) &&
                        resolve(handle, "Pa_Terminate", lib.Terminate) &&
                        resolve(handle, "Pa_GetErrorText", lib.GetErrorText) &&
                        resolve(handle, "Pa_GetDeviceCount", lib.GetDeviceCount) &&
                        resolve(handle, "Pa_GetDefaultInputDevice", lib.GetDefaultInputDevice) &&
                        resolve(handle, "Pa_GetDeviceInfo", lib.GetDeviceInfo) &&
                        resolve(handle, "Pa_GetHostApiInfo", lib.GetHostApiInfo) &&
                        resolve(handle, "Pa_OpenStream", lib.OpenStream) &&
                        resolve(handle, "Pa_CloseStream", lib.CloseStream) &&
                        resolve(handle, "Pa_StartStream", lib.StartStream) &&
                        resolve(handle, "Pa_StopStream", lib.StopStream) &&
                        resolve(handle, "Pa_IsStreamActive", lib.IsStreamActive);
  return complete ? &lib : nullptr;
}

}  // namespace

const Library* library() {
  static const Library* const loaded = load();
  return loaded;
}

}  // namespace vqapp::portaudio
