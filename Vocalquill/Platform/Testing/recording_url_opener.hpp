#pragma once

#include <string>
#include <vector>

#include "Vocalquill/Platform/url_opener.hpp"

namespace vqapp::testing {

// Remembers every location it was asked to open; "sound-settings" stands for the sound
// settings, which exist only when the test says so.
class RecordingUrlOpener final : public UrlOpener {
 public:
  std::vector<std::string> opened;
  bool hasSoundSettings = false;
  bool open(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
  bool canOpenSoundSettings() override { return hasSoundSettings; }
  bool openSoundSettings() override {
    if (!hasSoundSettings) return false;
    opened.push_back("sound-settings");
    return true;
  }
};

}  // namespace vqapp::testing
