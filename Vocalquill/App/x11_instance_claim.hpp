#pragma once

// The claim of one running Vocalquill per user on an X display: a selection named after the user
// (as the desktop's managers claim theirs), which the X server alone hands out and takes back
// when its owner's connection ends, however the process ends. Its owner is a small window of
// ours that is never shown; it carries a text that tells a later start who runs and where to ask
// for the window.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
struct xcb_connection_t;

namespace vqapp {

class X11InstanceClaim {
 public:
  enum class Outcome {
    owner,        // this process holds the selection
    taken,        // another process does; ownerText() is what it put on its window
    unreachable,  // the display could not be reached or did not answer in time
  };

  // Connects to `display` and claims the selection `selection`, putting `text` on the window
  // that owns it. Two processes that claim at once never both win: the look at the selection's
  // owner and the claim happen while the server serves no one else.
  static std::unique_ptr<X11InstanceClaim> claim(const std::string& display,
                                                 const std::string& selection,
                                                 const std::string& text,
                                                 std::chrono::milliseconds patience);
  ~X11InstanceClaim();
  X11InstanceClaim(const X11InstanceClaim&) = delete;
  X11InstanceClaim& operator=(const X11InstanceClaim&) = delete;

  Outcome outcome() const { return outcome_; }
  const std::string& ownerText() const { return ownerText_; }
  const std::string& problem() const { return problem_; }

  // The owner, on the Qt event loop: answers what the server sends about the selection (another
  // client asking for its contents is told there are none) and runs `lost` if another client
  // takes the selection away.
  void watch(std::function<void()> lost);

  // The longest text a window's claim is read up to.
  static constexpr std::size_t kMaxText = 4096;

 private:
  X11InstanceClaim() = default;
  void handleEvents();

  Outcome outcome_ = Outcome::unreachable;
  std::string ownerText_;
  std::string problem_;
  xcb_connection_t* connection_ = nullptr;
  unsigned window_ = 0;
  unsigned selection_ = 0;
  std::function<void()> lost_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace vqapp
