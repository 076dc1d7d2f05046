#pragma once

// Accessibility trust and the focused element's selected text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vocalquill/Platform/observers.hpp"

namespace vqapp {

// Where the focused element's selection was, as one read of the desktop found it. Only ever
// compared: two reads that agree saw the same text selected at the same place of the same element
// in the same window. Never shown or logged (the text is the user's).
struct SelectionPlace {
  // Whether the read could tell the selection: false when the desktop could not be asked, no
  // focused element was found, or the element did not answer in time.
  bool known = false;
  // The focused element and its top-level window, as the desktop names them; empty when no
  // focused element was found.
  std::string window;
  std::string element;
  // The selected range, in characters, and its text; an empty range when nothing is selected
  // (or the element is a password field, whose selection is never read).
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string text;
  bool operator==(const SelectionPlace&) const = default;
};

class Accessibility {
 public:
  // What asking the desktop to turn accessibility on came to.
  enum class TrustRequest { alreadyTrusted, granted, refused };
  struct TrustRequestResult {
    TrustRequest outcome = TrustRequest::refused;
    std::string reason;  // why it was refused; never anything the user typed
  };

  virtual ~Accessibility() = default;
  // Whether the process may read other applications' elements; asks nobody anything.
  virtual bool isProcessTrusted() = 0;
  // Asks the desktop to let the process read other applications' elements, and reports what
  // the desktop did about it.
  virtual TrustRequestResult requestTrust() = 0;
  // The selected text of the element that has the keyboard focus, anywhere on the desktop; none
  // when there is no focused element, it has no text selection, or it is a password field. Meant
  // to be polled: an implementation may answer with what it read since the previous call.
  virtual std::optional<std::string> focusedSelectedText() = 0;
  // Whether the focused element, as of the last read, is a terminal (by its role).
  virtual bool focusIsTerminal() { return false; }
  // Reads afresh, on a thread of the layer's own and never before this call, where the focused
  // element's selection is; `answer` runs on that thread. Returns at once.
  virtual void readSelectionPlace(std::function<void(SelectionPlace)> answer) = 0;
  // Calls `changed` on the main thread whenever the desktop's accessibility switch turns on or
  // off, however it was turned; the callback reads isProcessTrusted for the new state.
  [[nodiscard]] virtual Subscription observeTrust(std::function<void()> changed) = 0;
  // Looks, off the calling thread, for an application of process `pid` among those the desktop's
  // accessibility knows; `answer` then runs on a thread of the layer's own with whether there is
  // one. Nothing is answered when the desktop could not be asked.
  virtual void findApplication(std::uint32_t pid, std::function<void(bool found)> answer) = 0;
};

// "enabled", "already enabled" or "refused (<reason>)", for log lines.
inline std::string describe(const Accessibility::TrustRequestResult& result) {
  switch (result.outcome) {
    case Accessibility::TrustRequest::alreadyTrusted:
      return "already enabled";
    case Accessibility::TrustRequest::granted:
      return "enabled";
    case Accessibility::TrustRequest::refused:
      break;
  }
  return "refused (" + result.reason + ")";
}

}  // namespace vqapp
