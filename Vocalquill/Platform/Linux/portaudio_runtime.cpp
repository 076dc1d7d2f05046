#include "Vocalquill/Platform/Linux/portaudio_runtime.hpp"

#include <portaudio.h>

namespace vqapp::portaudio {

Runtime& Runtime::shared() {
  static auto* runtime = new Runtime();
  return *runtime;
}

void Runtime::initialise() { initialised_ = Pa_Initialize() == paNoError; }

Runtime::Access::Access(Runtime& runtime) : runtime_(runtime), lock_(runtime.mutex_) {
  if (!runtime_.triedOnce_) {
    runtime_.triedOnce_ = true;
    runtime_.initialise();
  }
}

bool Runtime::Access::rescan() {
  if (runtime_.leases_ > 0) return false;
  if (runtime_.initialised_) Pa_Terminate();
  runtime_.initialise();
  return true;
}

Runtime::Lease::Lease(Runtime& runtime) : runtime_(runtime) {
  std::lock_guard lock(runtime_.mutex_);
  ++runtime_.leases_;
}

Runtime::Lease::~Lease() {
  std::lock_guard lock(runtime_.mutex_);
  --runtime_.leases_;
}

}  // namespace vqapp::portaudio
