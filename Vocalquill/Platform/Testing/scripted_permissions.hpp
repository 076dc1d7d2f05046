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

  AuthorizationStatus microphoneStatus() override { return microphone; }
  void requestMicrophoneAccess(std::function<void(bool)> completion) override {
    ++microphoneRequests;
    if (grantOnRequest) microphone = AuthorizationStatus::authorized;
    if (completion) completion(grantOnRequest);
  }
  AuthorizationStatus speechStatus() override { return speech; }
  void requestSpeechAuthorization(std::function<void(AuthorizationStatus)> completion) override {
    if (completion) completion(speech);
  }
};

}  // namespace vqapp::testing
