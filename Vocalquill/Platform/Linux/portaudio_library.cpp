/*
 * Loads PortAudio at run time into one table of function pointers, which is handed out only if
 * every symbol resolved. The outcome is remembered for the life of the process, so after a failure
 * the load is not tried again.
 */
#include "Vocalquill/Platform/Linux/portaudio_library.hpp"
#include "Vocalquill/Platform/Common/shared_library.hpp"

namespace vqapp::portaudio {
namespace {

const Library* load() {
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call. The handle is not
  // closed, because the pointers in lib lead into the library.
  void* handle = ::dlopen("libportaudio.so.2", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  static Library lib;
  const bool complete =
      resolveSymbol(handle, "Pa_Initialize", lib.Initialize) &&
      resolveSymbol(handle, "Pa_Terminate", lib.Terminate) &&
      resolveSymbol(handle, "Pa_GetErrorText", lib.GetErrorText) &&
      resolveSymbol(handle, "Pa_GetDeviceCount", lib.GetDeviceCount) &&
      resolveSymbol(handle, "Pa_GetDefaultInputDevice", lib.GetDefaultInputDevice) &&
      resolveSymbol(handle, "Pa_GetDeviceInfo", lib.GetDeviceInfo) &&
      resolveSymbol(handle, "Pa_GetHostApiInfo", lib.GetHostApiInfo) &&
      resolveSymbol(handle, "Pa_OpenStream", lib.OpenStream) &&
      resolveSymbol(handle, "Pa_CloseStream", lib.CloseStream) &&
      resolveSymbol(handle, "Pa_StartStream", lib.StartStream) &&
      resolveSymbol(handle, "Pa_StopStream", lib.StopStream) &&
      resolveSymbol(handle, "Pa_IsStreamActive", lib.IsStreamActive);
  return complete ? &lib : nullptr;
}

}  // namespace

const Library* library() {
  // Initialising a local static is thread-safe: concurrent first callers wait for one load().
  static const Library* const loaded = load();
  return loaded;
}

}  // namespace vqapp::portaudio
