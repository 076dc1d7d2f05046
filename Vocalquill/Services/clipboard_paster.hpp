#pragma once

// Pastes and copies through the desktop's selections on behalf of dictation and select-and-polish
// (one instance serves both), and keeps the user's own content meanwhile:
//
// - before a paste, what the selections hold is read within one time budget (kept from before
//   when a restore is still due and nothing replaced our text since);
// - the text is put up together with the focused application's paste keystroke;
// - the user's content goes back once the target has asked for the text, plus a short grace, or
//   after a bound when no request comes; a paste that follows an earlier one first gives the
//   earlier target that chance;
// - nothing is put back over content another application put up meanwhile, and a snapshot of
//   which nothing could be read is not put back at all (the pasted text stays).
//
// paste, copy and restoreNow block their caller (the budget, the target's request) and are never
// called on the main queue; the restores are timed on the main queue. Must be owned by a
// shared_ptr.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Vocalquill/Platform/accessibility.hpp"
#include "Vocalquill/Platform/active_window.hpp"
#include "Vocalquill/Platform/clipboard.hpp"
#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/log.hpp"
#include "Vocalquill/Services/paste_target.hpp"

namespace vqapp {

// What became of one paste.
struct PasteResult {
  enum class Outcome {
    read,      // the target asked for the text
    unread,    // the text was put up and the key posted, but the target never asked for it
    notPutUp,  // nothing could be put up (no display)
  };
  Outcome outcome = Outcome::notPutUp;
  // The application the paste was meant for (its class name), for the user and the log.
  std::string application;
  // Where text that was not read was left for the user to paste by hand; none when it was not.
  std::optional<Selection> leftOn;

  bool pasted() const { return outcome == Outcome::read; }
};

class ClipboardPaster : public std::enable_shared_from_this<ClipboardPaster> {
 public:
  struct Environment {
    std::shared_ptr<Queue> mainQueue;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<ActiveWindow> activeWindow;    // may be empty: an ordinary target
    std::shared_ptr<Accessibility> accessibility;  // may be empty
  };

  // The time one reading of the user's content may take, all its selections together.
  static constexpr Duration kSnapshotBudget = std::chrono::milliseconds(300);
  // How long a paste's target has to ask for the text before the user's content goes back.
  static constexpr Duration kRequestPatience = std::chrono::seconds(1);
  // After the target's last request, the time it may still take to ask for more types.
  static constexpr Duration kGrace = std::chrono::milliseconds(150);
  // The longest the text stays up while requests keep coming.
  static constexpr Duration kLongestHold = std::chrono::seconds(5);
  // How long a copy keystroke's target has to put the selection on the clipboard.
  static constexpr Duration kCopyPatience = std::chrono::seconds(1);

  static std::shared_ptr<ClipboardPaster> create(Environment environment,
                                                 const Logger& logger = Logger::injection());
  ClipboardPaster(Environment environment, const Logger& logger);

  // The application that has the keyboard focus now.
  PasteTarget focusedTarget();

  // Puts `text` into `target` with its paste keystroke and says what became of it.
  PasteResult paste(const std::string& text, const PasteTarget& target);

  // Copies the selection of `target` with its copy keystroke and returns the copied plain text;
  // none when the target has no copy key (a terminal), copied nothing, or there is no display.
  // The user's clipboard stays out until the next paste or restoreNow.
  std::optional<std::string> copy(const PasteTarget& target);

  // Puts the user's content back now, where nothing newer replaced it.
  void restoreNow();

 private:
  // The user's content of one selection while ours is up, and the point after which any change
  // of that selection is someone else's.
  struct Held {
    ClipboardSnapshot snapshot;
    ClipboardMark since = 0;
    // Older than what our text replaced (it changed again as it was read): not put back.
    bool outdated = false;
  };

  // Attempts at an offer while the clipboard keeps changing under it.
  static constexpr int kOfferAttempts = 3;

  void listen();
  // Keeps the held content of `selections` that is still valid and reads the rest; returns the
  // mark each selection was at when that content was taken.
  std::map<Selection, ClipboardMark> holdUserContent(const std::vector<Selection>& selections);
  // Holds the user's content of `selections` and puts ours up in its place with `keystroke`,
  // unless the content changed in between, in which case it is read again.
  std::optional<Clipboard::Offer> offerKeepingUserContent(const std::optional<std::string>& text,
                                                          const std::vector<Selection>& selections,
                                                          const Keystroke& keystroke,
                                                          std::uint64_t window);
  // Starts a paste or copy (the operation lock held): no restore from now on until it ends, and
  // the earlier paste's target has had its chance to read.
  void startOperation();
  // Says in the log when a paste's target may not have read its text.
  void noteUnread(const Clipboard::OfferState& state);
  // Main queue: the restore's timing from the current offer's state.
  void reschedule(std::uint64_t generation);
  // Puts every held selection back; `state` is locked by the caller and released here.
  void restoreHeld(std::unique_lock<std::mutex>& state);

  Environment env_;
  Logger logger_;
  // One paste or copy at a time.
  std::mutex operation_;

  std::mutex state_;
  std::map<Selection, Held> held_;
  std::optional<Clipboard::OfferId> current_;  // the paste whose target is awaited
  // The last paste, until the next operation: when another application took its selections
  // before its target asked, the target may still act on its keystroke, after the restore.
  std::optional<Clipboard::OfferId> lastPaste_;
  Clock::time_point offeredAt_;
  std::optional<Clock::time_point> lastRequestAt_;
  int requestsSeen_ = 0;
  std::uint64_t generation_ = 0;  // every paste and copy starts a new one
  bool busy_ = false;             // a paste or copy is under way: no restore meanwhile
  std::shared_ptr<WorkItem> timer_;
};

// The plain text of a snapshot, if it has any.
std::optional<std::string> plainTextOf(const ClipboardSnapshot& snapshot);

}  // namespace vqapp
