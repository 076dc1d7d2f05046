#pragma once

#include <string>
#include <vector>

#include "Vocalquill/Platform/url_opener.hpp"

namespace vqapp::testing {

// Remembers every location it was asked to open.
class RecordingUrlOpener final : public UrlOpener {
 public:
  std::vector<std::string> opened;
  bool open(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
};

}  // namespace vqapp::testing
