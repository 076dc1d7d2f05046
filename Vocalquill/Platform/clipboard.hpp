#pragma once

// The desktop's selections as the paste path uses them: the clipboard (and the primary selection
// that some terminals paste) read within time and size bounds, text put up as this process's own
// together with the keystroke that makes the focused window paste or copy it, the target's
// requests for that text followed, and the user's content put back only where nothing newer has
// replaced it since. Thread-safe; the blocking calls are never made on the main thread.

#include <atomic>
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

// A piece of a selection's content: bytes that every name serving them shares (one text under
// five names is held once). Compared by content; copying it copies no bytes.
class ClipboardData {
 public:
  ClipboardData() : bytes_(nothing()) {}
  ClipboardData(std::string bytes)  // NOLINT(google-explicit-constructor)
      : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  ClipboardData(const char* bytes)  // NOLINT(google-explicit-constructor)
      : ClipboardData(std::string(bytes)) {}
  explicit ClipboardData(std::shared_ptr<const std::string> bytes)
      : bytes_(bytes ? std::move(bytes) : nothing()) {}

  const std::string& bytes() const { return *bytes_; }
  operator const std::string&() const { return *bytes_; }  // NOLINT(google-explicit-constructor)
  std::size_t size() const { return bytes_->size(); }
  bool empty() const { return bytes_->empty(); }
  const std::shared_ptr<const std::string>& shared() const { return bytes_; }
  // Whether both hold the very same bytes, not merely equal ones.
  bool sameAs(const ClipboardData& other) const { return bytes_ == other.bytes_; }

  friend bool operator==(const ClipboardData& a, const ClipboardData& b) {
    return a.bytes_ == b.bytes_ || *a.bytes_ == *b.bytes_;
  }
  friend bool operator==(const ClipboardData& a, const std::string& b) { return *a.bytes_ == b; }
  friend bool operator==(const ClipboardData& a, const char* b) { return *a.bytes_ == b; }

 private:
  static std::shared_ptr<const std::string> nothing() {
    static const auto none = std::make_shared<const std::string>();
    return none;
  }
  std::shared_ptr<const std::string> bytes_;
};

// One selection as it was read: its content once, and the names it is served under.
//
// A text is read once, as UTF-8; the owner's other text types are served again from it (STRING
// as Latin-1, COMPOUND_TEXT as the X server encodes it). A picture is read once, as image/png
// where the owner offers it; its other image types are served again by converting it, on request.
// Anything else is kept as the owner hands it over.
struct ClipboardSnapshot {
  // Why a snapshot is not whole.
  enum class Shortfall {
    none,
    tooManyTypes,  // the owner listed more types than a snapshot keeps
    tooLarge,      // the data is larger than a snapshot keeps
    notServed,     // the owner did not answer in time, or not at all
  };
  // The data of each type that was read, in the owner's type order. Types that were not
  // delivered, or not kept (see `shortfall`), are left out; identical bytes are shared.
  std::vector<std::pair<std::string, ClipboardData>> dataByType;
  // The offered types that were not read because they are served again from the text or the
  // picture among `dataByType`, in the owner's order.
  std::vector<std::string> derivedTypes;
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

// A time at which a reading under way stops, which another thread may bring forward (the paste
// waits for the user's content only so long). Thread-safe.
class ReadCutoff {
 public:
  explicit ReadCutoff(Clock::time_point at) : at_(at.time_since_epoch().count()) {}
  Clock::time_point at() const { return Clock::time_point(Duration(at_.load())); }
  // Never later than it was.
  void bringForward(Clock::time_point at) {
    auto wanted = at.time_since_epoch().count();
    auto now = at_.load();
    while (wanted < now && !at_.compare_exchange_weak(now, wanted)) {
    }
  }

 private:
  std::atomic<Duration::rep> at_;
};

// How long a reading may take: `answer` for the owner to answer one request (a large type's
// every piece counts as one), `whole` for everything, and no longer than `cutoff` when there is
// one (the types not read by then are left out, as not served). An owner that lets `answer` pass
// is asked nothing more.
struct ReadLimits {
  Duration answer;
  Duration whole;
  std::shared_ptr<const ReadCutoff> cutoff;
  // One bound for both.
  template <class Rep, class Period>
  ReadLimits(std::chrono::duration<Rep, Period> bound)  // NOLINT(google-explicit-constructor)
      : answer(bound), whole(bound) {}
  ReadLimits(Duration answer, Duration whole, std::shared_ptr<const ReadCutoff> cutoff = {})
      : answer(answer), whole(whole), cutoff(std::move(cutoff)) {}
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

  // What this process itself holds on `selection` now (a snapshot it put back, or text it put
  // up), from memory; none when another client holds it, or nobody. A press reads this rather
  // than its own content back through the display.
  virtual std::optional<ClipboardSnapshot> heldByUs(Selection) { return std::nullopt; }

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
