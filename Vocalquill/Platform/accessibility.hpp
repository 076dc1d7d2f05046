#pragma once

// Accessibility trust and the focused element's selected text.

#include <memory>
#include <optional>
#include <string>

namespace vqapp {

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Whether the process may read other applications' elements. With `prompt`, also asks the
  // system to let it (the answer is not awaited).
  virtual bool isProcessTrusted(bool prompt) = 0;
  // The selected text of the element that has the keyboard focus now, anywhere on the desktop;
  // none when there is no focused element, it has no text selection, or it is a password field.
  virtual std::optional<std::string> focusedSelectedText() = 0;
};

// AT-SPI: trusted means the accessibility bus is enabled (org.a11y.Status.IsEnabled). The
// focused element is looked up on the accessibility bus at each read, from the desktop through
// the active window, and kept only while it stays focused; focus events on the GLib main context
// that the Qt event loop runs only speed the lookup up. Every D-Bus call has a short time-out so
// a hung application never freezes the poll.
std::shared_ptr<Accessibility> makeAtspiAccessibility();

}  // namespace vqapp
