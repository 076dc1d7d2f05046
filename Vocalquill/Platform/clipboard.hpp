#pragma once

// The desktop's selections as the paste path uses them: the clipboard (and the primary selection
// that some terminals paste) read within time and size bounds, text put up as this process's own
// together with the keystroke that makes the focused window paste or copy it, the target's
// requests for that text followed, and the user's content put back only where nothing newer has
// replaced it since. Thread-safe; the blocking calls are never made on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Vocalquill/Platform/dispatch.hpp"
#include "Vocalquill/Platform/key_synth.hpp"

namespace vqapp {

enum class Selection { clipboard, primary };

// One selection as it was read.
struct ClipboardSnapshot {
  // Why a snapshot is not whole.
  enum class Shortfall {
    none,
    tooManyTypes,  // the owner listed more types than a snapshot keeps
    tooLarge,      // the data is larger than a snapshot keeps
    notServed,     // the owner did not answer in time, or not at all
  };
  // The data per type, in the owner's type order. Types that were not delivered, or not kept
  // (see `shortfall`), are left out.
  std::vector<std::pair<std::string, std::string>> dataByType;
  // Whether some client held the selection.
  bool owned = false;
  // Whether every offered type was read; false when time or size ran out first.
  bool complete = true;
  Shortfall shortfall = Shortfall::none;
  // The offered types whose data was not kept for that reason (a type the owner said it has no
  // data for is not among them), as far as they could be named: a very long list only in part.
  std::vector<std::string> missingTypes;
  bool operator==(const ClipboardSnapshot&) const = default;
};

// How long a reading may take: `answer` for the owner to answer one request (a large type's
// every piece counts as one), `whole` for everything. An owner that lets `answer` pass is asked
// nothing more.
struct ReadLimits {
  Duration answer;
  Duration whole;
  // One bound for both.
  template <class Rep, class Period>
  ReadLimits(std::chrono::duration<Rep, Period> bound)  // NOLINT(google-explicit-constructor)
      : answer(bound), whole(bound) {}
  ReadLimits(Duration answer, Duration whole) : answer(answer), whole(whole) {}
};

// What kind of content a list of types is, for the user: "picture", "text"...
enum class ContentKind { text, picture, files, other };
ContentKind contentKindOf(const std::vector<std::string>& types);
const char* nameOf(ContentKind kind);

// A point in one selection's history: every change of owner (this process's included) makes a
// new one. Compared for equality only.
using ClipboardMark = std::uint64_t;

class Clipboard {
 public:
  using OfferId = std::uint64_t;

  // Text this process put up on one or more selections.
  struct Offer {
    OfferId id = 0;
    // The mark of that change, the same on every selection of the offer.
    ClipboardMark mark = 0;
  };

  // What asking for an offer came to.
  struct OfferResult {
    std::optional<Offer> offer;  // none: nothing was put up and no key posted
    // Why not: one of the selections changed after the mark it was expected at.
    bool changed = false;
  };

  struct OfferState {
    // How many times the target asked for the offer's data (its list of types not counted).
    int requests = 0;
    // Another client took one of the offer's selections since.
    bool superseded = false;
  };
  // `request`: the requests and the quiet after them; `firstRequest`: the first request, or the
  // offer superseded before it; `supersession`: the offer superseded.
  enum class Await { request, firstRequest, supersession };

  virtual ~Clipboard() = default;

  // Reads `selection` whole within `limits`, text types first. Blocks its caller for at most
  // about `limits.whole`.
  virtual ClipboardSnapshot snapshot(Selection selection, ReadLimits limits) = 0;

  // The point `selection`'s history has reached.
  virtual ClipboardMark mark(Selection selection) = 0;

  // Takes `selections` as this process's own, holding `text` as plain text (none: holding
  // nothing), then posts `keystrokes` to the focused window; no other client can take the
  // selections between the two, so the keystroke's target finds the offer there. Only requests
  // from the client of window `target` (0: any client), made for the keystroke rather than
  // because the selection changed, count as the target's. A selection
  // listed in `unchangedSince` must still be at that mark, else nothing is done. No offer either
  // when the selections could not be taken (no display).
  virtual OfferResult offer(const std::optional<std::string>& text,
                            const std::vector<Selection>& selections,
                            const std::vector<Keystroke>& keystrokes, std::uint64_t target,
                            const std::map<Selection, ClipboardMark>& unchangedSince) = 0;

  virtual OfferState offerState(OfferId offer) = 0;

  // Waits until the offer is superseded (`supersession`), until it is requested and no further
  // request came for `quiet` (`request`), or until the first request or the supersession
  // (`firstRequest`), but no longer than `patience` after the offer was made when nothing
  // happens, nor than `patience` after the first request. Returns the state then.
  // (An offer superseded before its target asked is still waited for: the target may yet act on
  // its keystroke.)
  virtual OfferState awaitOffer(OfferId offer, Await until, Duration patience,
                                Duration quiet = Duration::zero()) = 0;

  // Waits until the client of `window` has handled every event sent to it so far (an offer's
  // keystrokes included), as the client itself says by answering the window manager's ping;
  // false when it did not say so within `patience`, or cannot (a window without that protocol).
  virtual bool awaitEventsHandled(std::uint64_t window, Duration patience) = 0;

  // Called, on any thread, whenever an offer is requested or superseded.
  virtual void setOfferListener(std::function<void(OfferId)> listener) = 0;

  // Puts `snapshot` back on `selection` (an unowned one leaves the selection without owner),
  // unless the selection changed after `since`; `done` hears, on any thread, whether it was put
  // back.
  virtual void restore(Selection selection, ClipboardSnapshot snapshot, ClipboardMark since,
                       std::function<void(bool restored)> done) = 0;

  // The process is about to end: what it holds on the clipboard for the user (the user's own
  // content put back, a dictation left there to paste by hand) goes to the desktop's clipboard
  // manager, where one runs, so that it outlives the process. Blocks its caller until the manager
  // has it, or a few seconds at most when the manager is slow or silent; at once where none runs.
  virtual void handOverAtQuit() {}
};

}  // namespace vqapp
