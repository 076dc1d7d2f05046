#pragma once

// Pastes and copies through the desktop's selections on behalf of dictation and select-and-polish
// (one instance serves both), and keeps the user's own content meanwhile:
//
// - what the clipboard holds is read ahead when a dictation starts (the user speaks for a while;
//   a large picture takes its owner that long to hand over), each selection on a thread of its
//   own; the paste waits for that reading no longer than kContentWait after the key was let go,
//   and what was not read by then is told as not kept. At the paste, the change marks say
//   whether that reading still holds, else it is read again within the same bound (kept from
//   before when a restore is still due and nothing replaced our text since). Content this
//   process holds itself (put back after a paste) is taken from memory, never read back;
// - the text is put up together with the focused application's paste keystroke, and the paste
//   waits for the target to ask for it: a paste is done when the target read it;
// - text the target did not ask for is left on the primary selection, to paste by hand with a
//   middle click, and stays on the clipboard a few seconds for a target that acts late;
// - the user's content goes back once the target has asked for the text, plus a short grace, or
//   after that hold; a paste that follows an earlier one first gives the earlier target its
//   chance;
// - nothing is put back over content another application put up meanwhile, and a snapshot of
//   which nothing could be read is not put back at all (the pasted text stays).
//
// paste, copy and restoreNow block their caller (the reading, the target's request) and are
// never called on the main queue; the restores are timed on the main queue. Must be owned by a
// shared_ptr.

#include <condition_variable>
#include <cstdint>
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

  // What of the user's clipboard could not be kept over the paste, and why; the rest of it goes
  // back afterwards. Said by every paste while that content is held (the pastes of one
  // dictation), logged once, when it was read.
  struct Unkept {
    ContentKind kind = ContentKind::other;
    ClipboardSnapshot::Shortfall why = ClipboardSnapshot::Shortfall::notServed;
    bool operator==(const Unkept&) const = default;
  };
  std::optional<Unkept> clipboardNotKept;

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

  // How long the owner of the user's content may take to answer one request (a large picture is
  // made on request), and to hand over all of it.
  static constexpr Duration kAnswerPatience = std::chrono::seconds(3);
  static constexpr Duration kReadLimit = std::chrono::seconds(8);
  // How long after the dictation's key was let go (or after the paste began, when no key was
  // seen) the paste waits for the user's content to be read. Half a second in all: the reader
  // still closes its connection and wakes the paste after the cut-off, a few milliseconds.
  static constexpr Duration kContentWait = std::chrono::milliseconds(450);
  // How long a paste waits for its target to ask for the text before it says it was not read.
  static constexpr Duration kRequestPatience = std::chrono::seconds(2);
  // How long text that was not read stays on the clipboard for a target that acts late.
  static constexpr Duration kUnreadHold = std::chrono::seconds(5);
  // After the target's last request, the time it may still take to ask for more types.
  static constexpr Duration kGrace = std::chrono::milliseconds(150);
  // The longest the text stays up while requests keep coming.
  static constexpr Duration kLongestHold = std::chrono::seconds(5);
  // How long a copy keystroke's target has to put the selection on the clipboard.
  static constexpr Duration kCopyPatience = std::chrono::seconds(1);

  static std::shared_ptr<ClipboardPaster> create(Environment environment,
                                                 const Logger& logger = Logger::injection());
  ClipboardPaster(Environment environment, const Logger& logger);
  ~ClipboardPaster();
  ClipboardPaster(const ClipboardPaster&) = delete;
  ClipboardPaster& operator=(const ClipboardPaster&) = delete;

  // The application that has the keyboard focus now.
  PasteTarget focusedTarget();

  // A dictation starts: the user's content of the selections a paste into the focused
  // application takes is read now, in the background, so that the paste finds it read. Returns
  // at once; any thread.
  void readAhead();
  // The dictation's key was let go: the paste follows, and waits for the reading started by
  // readAhead no longer than kContentWait from now. Returns at once; any thread.
  void keyReleased();

  // Puts `text` into `target` with its paste keystroke and says what became of it.
  PasteResult paste(const std::string& text, const PasteTarget& target);

  // Copies the selection of `target` with its copy keystroke and returns the copied plain text;
  // none when the target has no copy key (a terminal), copied nothing, or there is no display.
  // The user's clipboard stays out until the next paste or restoreNow.
  std::optional<std::string> copy(const PasteTarget& target);

  // Leaves `text`, meant for `target` but not pasted there, on the primary selection for a paste
  // by hand (a middle click), with no keystroke; says where it was left and what of the user's
  // clipboard could not be kept. The user's clipboard stays out until restoreNow.
  PasteResult leaveOnPrimary(const std::string& text, const PasteTarget& target);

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

  // A selection's content as read ahead, and the mark it was at before the reading.
  struct ReadAhead {
    ClipboardSnapshot snapshot;
    ClipboardMark mark = 0;
  };
  // The paste whose target is awaited.
  struct Current {
    Clipboard::OfferId offer = 0;
    std::uint64_t number = 0;
    std::string application;
    bool reportedUnread = false;  // the paste said it was not read
  };

  // Attempts at an offer while the clipboard keeps changing under it.
  static constexpr int kOfferAttempts = 3;
  // Keystrokes a paste may take when another application's copy keeps coming first.
  static constexpr int kPasteAttempts = 3;

  void listen();
  // Waits for a reading ahead under way; with `until`, that reading stops then (what was not
  // read by then is left out).
  void awaitReadAhead(std::optional<Clock::time_point> until);
  // The user's content of `selection` now at `mark`: what this process holds there itself, what
  // was read ahead when it still holds, else read now (until `until`, when given).
  ClipboardSnapshot userContent(Selection selection, ClipboardMark mark,
                                std::optional<Clock::time_point> until);
  // Keeps the held content of `selections` that is still valid and reads the rest, no longer
  // than `until` when given; returns the mark each selection was at when that content was
  // taken.
  std::map<Selection, ClipboardMark> holdUserContent(const std::vector<Selection>& selections,
                                                     std::optional<Clock::time_point> until);
  // Holds the user's content of `selections` and puts ours up in its place with `keystroke`,
  // unless the content changed in between, in which case it is read again.
  std::optional<Clipboard::Offer> offerKeepingUserContent(
      const std::optional<std::string>& text, const std::vector<Selection>& selections,
      const Keystroke& keystroke, std::uint64_t window, std::optional<Clock::time_point> until);
  // When a paste stops waiting for the user's content: kContentWait after the key was let go,
  // or after now.
  Clock::time_point contentDeadline();
  // Starts a paste or copy (the operation lock held): no restore from now on until it ends, and
  // the earlier paste's target has had its chance to read.
  void startOperation();
  // Waits for the target to ask for the offered text, and puts it up again with a new keystroke
  // when another application's copy came first (`offer` then is the last one made); whether the
  // target asked.
  bool awaitTarget(Clipboard::Offer& offer, const std::string& text,
                   const std::vector<Selection>& selections, const PasteTarget& target,
                   std::uint64_t number);
  // What of the user's clipboard, as held now, could not be kept; `state_` locked by the caller.
  std::optional<PasteResult::Unkept> unkeptClipboard() const;
  // Text the target did not ask for goes on the primary selection as well; whether it is there.
  bool leaveForHand(const std::string& text, const std::vector<Selection>& selections,
                    ClipboardMark offered);
  // Says in the log, once a paste's offer is over, whether its target never read it (or read it
  // only after the paste said it had not).
  void noteEnd(const Current& paste, const Clipboard::OfferState& state);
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
  std::optional<Current> current_;
  std::uint64_t pastes_ = 0;
  // The last paste, until the next operation: when another application took its selections
  // before its target asked, the target may still act on its keystroke, after the restore.
  std::optional<Clipboard::OfferId> lastPaste_;
  Clock::time_point offeredAt_;
  std::optional<Clock::time_point> lastRequestAt_;
  int requestsSeen_ = 0;
  std::uint64_t generation_ = 0;  // every paste and copy starts a new one
  bool busy_ = false;             // a paste or copy is under way: no restore meanwhile
  std::shared_ptr<WorkItem> timer_;

  // What was read ahead; shared with the thread that reads, which holds nothing else of ours.
  struct Ahead {
    std::mutex mutex;
    std::condition_variable done;
    bool reading = false;
    std::map<Selection, ReadAhead> read;
    // When the reading under way stops.
    std::shared_ptr<ReadCutoff> cutoff;
    // When the dictation's key was let go, since the reading started.
    std::optional<Clock::time_point> released;
  };
  std::shared_ptr<Ahead> ahead_ = std::make_shared<Ahead>();
};

// The plain text of a snapshot, if it has any.
std::optional<std::string> plainTextOf(const ClipboardSnapshot& snapshot);

}  // namespace vqapp
