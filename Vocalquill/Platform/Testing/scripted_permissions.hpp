/*
 * Answers status queries from public fields and runs request completions before the request
 * returns, on the caller's thread. Only a granted microphone request changes a status.
 */
#pragma once

#include "Vocalquill/Platform/permissions.hpp"

namespace vqapp::testing {

// Answers whatever the test scripts.
class ScriptedPermissions final : public Permissions {
 public:
  AuthorizationStatus microphone = AuthorizationStatus::authorized;
  AuthorizationStatus speech = AuthorizationStatus::authorized;
  bool grantOnRequest = true;
  int microphoneRequests = 0;
  // As on Linux: no permissions, a missing microphone is a missing device.
  bool linuxMeanings = false;

  AuthorizationStatus microphoneStatus() override { return microphone; }
  void requestMicrophoneAccess(std::function<void(bool)> completion) override {
    ++microphoneRequests;
    // Set before the completion runs, so a callback that asks for the status already sees the
    // grant. A refusal leaves `microphone` as the test set it.
    if (grantOnRequest) microphone = AuthorizationStatus::authorized;
    if (completion) completion(grantOnRequest);
  }
  AuthorizationStatus speechStatus() override { return speech; }
  // Passes on the scripted status as it is; `grantOnRequest` plays no part here.
  void requestSpeechAuthorization(std::function<void(AuthorizationStatus)> completion) override {
    if (completion) completion(speech);
  }
  bool microphoneIsAPermission() const override { return !linuxMeanings; }
  bool speechRecognitionUsed() const override { return !linuxMeanings; }
};

}  // namespace vqapp::testing
