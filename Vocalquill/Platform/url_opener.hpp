#pragma once

// Opens a location in the desktop's handler for it (a browser, the system settings).

#include <memory>
#include <string>

namespace vqapp {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Returns whether a handler was started.
  virtual bool open(const std::string& url) = 0;
  // Whether the desktop has a sound settings page to open (where the input device is chosen).
  virtual bool canOpenSoundSettings() { return false; }
  // Opens it; returns whether it was started.
  virtual bool openSoundSettings() { return false; }
};

}  // namespace vqapp
