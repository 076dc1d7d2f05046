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
};

// Linux: http, https and file locations go to xdg-open, started without a shell so the location
// reaches it as one argument. A system-settings location has no page on this desktop and is
// only logged.
std::shared_ptr<UrlOpener> makeXdgUrlOpener();

}  // namespace vqapp
