#pragma once

// Microphone and speech-recognition authorization. Raw values follow the platform convention the
// log lines print: 0 not determined, 1 denied, 2 restricted, 3 authorized.

#include <functional>
#include <memory>

namespace vqapp {

enum class AuthorizationStatus : int {
  notDetermined = 0,
  denied = 1,
  restricted = 2,
  authorized = 3
};

class Permissions {
 public:
  virtual ~Permissions() = default;
  virtual AuthorizationStatus microphoneStatus() = 0;
  // The completion may run on any thread.
  virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion) = 0;
  virtual AuthorizationStatus speechStatus() = 0;
  virtual void requestSpeechAuthorization(std::function<void(AuthorizationStatus)> completion) = 0;
};

// Linux: the microphone counts as authorized when the default capture device can be opened;
// there is no speech-recognition permission to ask for.
std::shared_ptr<Permissions> makeLinuxPermissions();

}  // namespace vqapp
