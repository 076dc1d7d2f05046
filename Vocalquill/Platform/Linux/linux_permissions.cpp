/*
 * Answers permission questions on Linux by asking the AudioSystem whether the microphone can be
 * captured from, and by reporting speech as authorized throughout. No state is kept here, so each
 * microphone query goes back to the audio system. Both request methods call their completion
 * before they return, and an empty completion is skipped.
 */
#include "Vocalquill/Platform/Linux/factories.hpp"
#include "Vocalquill/Platform/permissions.hpp"

namespace vqapp {
namespace {

class LinuxPermissions final : public Permissions {
 public:
  explicit LinuxPermissions(std::shared_ptr<AudioSystem> audio) : audio_(std::move(audio)) {}

  AuthorizationStatus microphoneStatus() override {
    // A sandbox or a missing device is all that can keep the microphone from a program here,
    // and either is what "not authorized" means to the callers.
    return audio_ && audio_->canCapture() ? AuthorizationStatus::authorized
                                          : AuthorizationStatus::denied;
  }
  // Separate from microphoneStatus() because the PortAudio system may answer this one from its
  // last finding, without a new look at the device.
  AuthorizationStatus microphoneStatusForRecording() override {
    return audio_ && audio_->canCaptureForRecording() ? AuthorizationStatus::authorized
                                                      : AuthorizationStatus::denied;
  }
  void requestMicrophoneAccess(std::function<void(bool)> completion) override {
    // With the PortAudio system this may wait for the probe process, up to its 10 s limit, before
    // the completion runs.
    const bool granted = microphoneStatus() == AuthorizationStatus::authorized;
    if (completion) completion(granted);
  }
  AuthorizationStatus speechStatus() override { return AuthorizationStatus::authorized; }
  void requestSpeechAuthorization(std::function<void(AuthorizationStatus)> completion) override {
    if (completion) completion(AuthorizationStatus::authorized);
  }
  bool microphoneIsAPermission() const override { return false; }
  bool speechRecognitionUsed() const override { return false; }

 private:
  std::shared_ptr<AudioSystem> audio_;
};

}  // namespace

std::shared_ptr<Permissions> makeLinuxPermissions(std::shared_ptr<AudioSystem> audio) {
  return std::make_shared<LinuxPermissions>(std::move(audio));
}

}  // namespace vqapp
