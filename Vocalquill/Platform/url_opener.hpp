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

// Linux: http, https and file locations go to xdg-open, started without a shell so the location
// reaches it as one argument. A system-settings location has no page on this desktop and is
// only logged. The sound settings are the first of the known sound settings programs found on
// PATH (the desktop's own first: GNOME's or KDE's settings, then PulseAudio's volume control,
// MATE's and Cinnamon's), opened on their input page where they have one.
std::shared_ptr<UrlOpener> makeXdgUrlOpener();

}  // namespace vqapp
