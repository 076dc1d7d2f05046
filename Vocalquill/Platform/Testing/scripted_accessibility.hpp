#pragma once

#include "Vocalquill/Platform/accessibility.hpp"

namespace vqapp::testing {

class ScriptedAccessibility final : public Accessibility {
 public:
  bool trusted = true;
  std::optional<std::string> selection;
  int prompts = 0;
  int reads = 0;

  bool isProcessTrusted(bool prompt) override {
    if (prompt && !trusted) ++prompts;
    return trusted;
  }
  std::optional<std::string> focusedSelectedText() override {
    ++reads;
    return selection;
  }
};

}  // namespace vqapp::testing
