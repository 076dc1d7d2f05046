// vocalquill-microphone-probe: whether this machine's default audio input opens, looked at in a
// process of its own. Starting the audio libraries loads their plugins (codec libraries among
// them), and some of those stay in a process for good once loaded; here they go with the probe.
// Exit status: 0 a microphone opens, 1 none does, 2 the audio back-end could not start.
// Whatever the libraries print on the way goes to standard output (standard error is joined to
// it), which the application reads into its log.

#include <unistd.h>

#include <cstdlib>

#include "Vocalquill/Platform/Linux/portaudio_library.hpp"
#include "Vocalquill/Platform/Linux/portaudio_runtime.hpp"

int main() {
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  const auto* pa = vqapp::portaudio::library();
  if (pa == nullptr || pa->Initialize() != paNoError) return 2;
  const bool opens = vqapp::portaudio::defaultInputOpens();
  pa->Terminate();
  // The answer is all this program gives: it ends here, without the teardown at exit that would
  // only look over what the audio plugins, already unloaded, left behind.
  std::_Exit(opens ? 0 : 1);
}
