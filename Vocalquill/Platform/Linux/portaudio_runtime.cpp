/*
 * Starts PortAudio on demand and terminates it once no lease or open stream remains, with the
 * counts guarded by one mutex. An Access holds that mutex for its whole lifetime, so the same
 * thread must not create a Lease or a second Access, or call running(), while one exists.
 */
#include "Vocalquill/Platform/Linux/portaudio_runtime.hpp"

#include "Vocalquill/Platform/Linux/audio_library_messages.hpp"
#include "Vocalquill/Platform/Linux/portaudio_library.hpp"

namespace vqapp::portaudio {

Runtime& Runtime::shared() {
  static auto* runtime = new Runtime();
  return *runtime;
}

void Runtime::start() {
  if (initialised_) return;
  const Library* pa = library();
  if (pa == nullptr) return;
  // Before the libraries probe the devices, so their messages go to the log.
  audio_messages::routeToLog();
  // After a failed start the flag stays false, so the next ready() tries again.
  initialised_ = pa->Initialize() == paNoError;
}

void Runtime::stopWhenUnused() {
  if (!initialised_ || leases_ > 0 || openStreams_ > 0) return;
  library()->Terminate();
  initialised_ = false;
}

bool Runtime::running() {
  std::lock_guard lock(mutex_);
  return initialised_;
}

Runtime::Access::Access(Runtime& runtime) : runtime_(runtime), lock_(runtime.mutex_) {}

// The destructor body runs before lock_ is destroyed, so the shutdown still happens under the
// mutex.
Runtime::Access::~Access() { runtime_.stopWhenUnused(); }

bool Runtime::Access::ready() {
  runtime_.start();
  return runtime_.initialised_;
}

// A lease only raises the count; PortAudio itself starts at the next Access::ready().
Runtime::Lease::Lease(Runtime& runtime) : runtime_(runtime) {
  std::lock_guard lock(runtime_.mutex_);
  ++runtime_.leases_;
}

Runtime::Lease::~Lease() {
  std::lock_guard lock(runtime_.mutex_);
  --runtime_.leases_;
  runtime_.stopWhenUnused();
}

}  // namespace vqapp::portaudio
