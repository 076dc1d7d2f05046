#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "Vocalquill/Platform/key_synth.hpp"

namespace vqapp::testing {

// Records every keystroke; `onPost` runs inside post, the moment a target application would
// react (for example read the clipboard for a paste).
class RecordingKeySynth final : public KeySynth {
 public:
  void post(Keystroke keystroke) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(keystroke);
    }
    if (onPost) onPost(keystroke);
  }
  std::vector<Keystroke> posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    posted_.clear();
  }
  std::function<void(Keystroke)> onPost;

 private:
  mutable std::mutex mutex_;
  std::vector<Keystroke> posted_;
};

}  // namespace vqapp::testing
