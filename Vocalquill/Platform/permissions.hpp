#pragma once

// Microphone and speech-recognition authorization. Raw values follow the platform convention the
// log lines print: 0 not determined, 1 denied, 2 restricted, 3 authorized.

#include <functional>
#include <memory>

#include "Vocalquill/Platform/audio.hpp"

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
  // The status for a recording that starts now: where the microphone is a device it may be the
  // last look's answer, the recording's own start being the look (AudioSystem::
  // canCaptureForRecording). Elsewhere microphoneStatus().
  virtual AuthorizationStatus microphoneStatusForRecording() { return microphoneStatus(); }
  // The completion may run on any thread.
  virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion) = 0;
  virtual AuthorizationStatus speechStatus() = 0;
  virtual void requestSpeechAuthorization(std::function<void(AuthorizationStatus)> completion) = 0;

  // Whether the microphone is a permission the user grants. Where it is not, a microphone that
  // is not authorized is one that cannot be opened: there is no input device.
  virtual bool microphoneIsAPermission() const { return true; }
  // Whether the system's speech recognition (and its permission) is used at all here.
  virtual bool speechRecognitionUsed() const { return true; }
};

}  // namespace vqapp
