#include "Vocalquill/Services/clipboard_paster.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <thread>
#include <utility>

namespace vqapp {
namespace {

const char* nameOf(Selection selection) {
  return selection == Selection::clipboard ? "clipboard" : "primary selection";
}

const char* keysOf(PasteStyle style) {
  switch (style) {
    case PasteStyle::ordinary:
      break;
    case PasteStyle::terminal:
      return "Ctrl+Shift+V";
    case PasteStyle::primaryTerminal:
    case PasteStyle::shiftInsertEditor:
      return "Shift+Insert";
  }
  return "Ctrl+V";
}

const char* reasonOf(ClipboardSnapshot::Shortfall why) {
  switch (why) {
    case ClipboardSnapshot::Shortfall::tooManyTypes:
      return "it comes in more types than can be kept";
    case ClipboardSnapshot::Shortfall::tooLarge:
      return "it is too large to keep";
    case ClipboardSnapshot::Shortfall::notServed:
    case ClipboardSnapshot::Shortfall::none:
      break;
  }
  return "the application that holds it did not hand it over in time";
}

const ReadLimits kUserContentLimits{ClipboardPaster::kAnswerPatience, ClipboardPaster::kReadLimit};

}  // namespace

std::optional<std::string> plainTextOf(const ClipboardSnapshot& snapshot) {
  static constexpr std::array<std::string_view, 3> kTypes = {"text/plain;charset=utf-8",
                                                             "text/plain", "UTF8_STRING"};
  for (auto wanted : kTypes) {
    for (const auto& [type, data] : snapshot.dataByType) {
      if (type == wanted) return data;
    }
  }
  return std::nullopt;
}

std::shared_ptr<ClipboardPaster> ClipboardPaster::create(Environment environment,
                                                         const Logger& logger) {
  auto paster = std::make_shared<ClipboardPaster>(std::move(environment), logger);
  paster->listen();
  return paster;
}

ClipboardPaster::ClipboardPaster(Environment environment, const Logger& logger)
    : env_(std::move(environment)), logger_(logger) {}

ClipboardPaster::~ClipboardPaster() { awaitReadAhead(std::nullopt); }

void ClipboardPaster::listen() {
  env_.clipboard->setOfferListener(
      [weak = weak_from_this(), main = env_.mainQueue](Clipboard::OfferId offer) {
        main->async([weak, offer] {
          auto self = weak.lock();
          if (!self) return;
          std::uint64_t generation = 0;
          {
            std::lock_guard lock(self->state_);
            if (!self->current_ || self->current_->offer != offer) return;
            generation = self->generation_;
          }
          self->reschedule(generation);
        });
      });
}

PasteTarget ClipboardPaster::focusedTarget() {
  const auto focused = env_.activeWindow ? env_.activeWindow->current() : std::nullopt;
  const bool terminalRole = env_.accessibility && env_.accessibility->focusIsTerminal();
  return pasteTargetOf(focused, terminalRole);
}

void ClipboardPaster::readAhead() {
  auto cutoff = std::make_shared<ReadCutoff>(Clock::now() + kReadLimit);
  {
    std::lock_guard lock(ahead_->mutex);
    if (ahead_->reading) return;
    ahead_->reading = true;
    ahead_->cutoff = cutoff;
    ahead_->released.reset();
  }
  // The thread holds the shared pieces only: the paster may go while it reads (its destructor
  // waits for the reading).
  std::thread([ahead = ahead_, clipboard = env_.clipboard, activeWindow = env_.activeWindow,
               accessibility = env_.accessibility, cutoff, logger = logger_] {
    const auto focused = activeWindow ? activeWindow->current() : std::nullopt;
    const bool terminalRole = accessibility && accessibility->focusIsTerminal();
    const ReadLimits limits{kAnswerPatience, kReadLimit, cutoff};
    // Both selections of a target that pastes both are read together: the paste waits for the
    // slower one only.
    std::map<Selection, ReadAhead> read;
    std::mutex readMutex;
    std::vector<std::thread> readers;
    for (Selection selection : pasteSelections(pasteTargetOf(focused, terminalRole).style)) {
      readers.emplace_back([&, selection] {
        // The mark before the reading: a change during it makes the reading stale.
        const ClipboardMark mark = clipboard->mark(selection);
        auto held = clipboard->heldByUs(selection);
        ClipboardSnapshot snapshot =
            held ? std::move(*held) : clipboard->snapshot(selection, limits);
        std::lock_guard lock(readMutex);
        read[selection] = ReadAhead{std::move(snapshot), mark};
      });
    }
    for (auto& reader : readers) reader.join();
    logger.debug("clipboard: read ahead ({} selections)", read.size());
    std::lock_guard lock(ahead->mutex);
    ahead->read = std::move(read);
    ahead->reading = false;
    ahead->done.notify_all();
  }).detach();
}

void ClipboardPaster::keyReleased() {
  std::lock_guard lock(ahead_->mutex);
  const auto now = Clock::now();
  ahead_->released = now;
  if (ahead_->reading) ahead_->cutoff->bringForward(now + kContentWait);
}

Clock::time_point ClipboardPaster::contentDeadline() {
  std::lock_guard lock(ahead_->mutex);
  // The key's release counts for the paste that follows it, not for a later one.
  const auto released = std::exchange(ahead_->released, std::nullopt);
  return (released ? *released : Clock::now()) + kContentWait;
}

void ClipboardPaster::awaitReadAhead(std::optional<Clock::time_point> until) {
  std::unique_lock lock(ahead_->mutex);
  if (!ahead_->reading) return;
  if (until) ahead_->cutoff->bringForward(*until);
  // The reading stops at its cut-off; the bound only guards against a reader that does not.
  ahead_->done.wait_until(lock, ahead_->cutoff->at() + kAnswerPatience,
                          [&] { return !ahead_->reading; });
}

ClipboardSnapshot ClipboardPaster::userContent(Selection selection, ClipboardMark mark,
                                               std::optional<Clock::time_point> until) {
  std::optional<ReadAhead> ahead;
  {
    std::lock_guard lock(ahead_->mutex);
    if (auto it = ahead_->read.find(selection); it != ahead_->read.end()) {
      ahead = std::move(it->second);
      ahead_->read.erase(it);
    }
  }
  // Nothing changed the selection since it was read ahead: that reading holds.
  if (ahead && ahead->mark == mark) return std::move(ahead->snapshot);
  if (auto held = env_.clipboard->heldByUs(selection)) return std::move(*held);
  if (!until) return env_.clipboard->snapshot(selection, kUserContentLimits);
  return env_.clipboard->snapshot(
      selection, ReadLimits{kAnswerPatience, kReadLimit, std::make_shared<ReadCutoff>(*until)});
}

std::map<Selection, ClipboardMark> ClipboardPaster::holdUserContent(
    const std::vector<Selection>& selections, std::optional<Clock::time_point> until) {
  awaitReadAhead(until);
  std::map<Selection, ClipboardMark> marks;
  for (Selection selection : selections) {
    std::optional<ClipboardMark> since;
    {
      std::lock_guard lock(state_);
      if (auto held = held_.find(selection); held != held_.end()) since = held->second.since;
    }
    const ClipboardMark mark = env_.clipboard->mark(selection);
    marks[selection] = mark;
    // Still ours since the last paste or copy: what that replaced is the user's content.
    if (since && mark == *since) continue;
    ClipboardSnapshot snapshot = userContent(selection, mark, until);
    if (!snapshot.complete) {
      logger_.error("clipboard: the {} could not be read whole ({}); {} types kept",
                    Public(nameOf(selection)), Public(reasonOf(snapshot.shortfall)),
                    snapshot.dataByType.size());
      if (selection == Selection::clipboard && snapshot.owned) {
        logger_.error("clipboard: the user's {} on the clipboard could not be kept: {}",
                      Public(nameOf(contentKindOf(snapshot.missingTypes))),
                      Public(reasonOf(snapshot.shortfall)));
      }
    }
    std::lock_guard lock(state_);
    held_[selection] = Held{std::move(snapshot), 0};
  }
  return marks;
}

std::optional<Clipboard::Offer> ClipboardPaster::offerKeepingUserContent(
    const std::optional<std::string>& text, const std::vector<Selection>& selections,
    const Keystroke& keystroke, std::uint64_t window, std::optional<Clock::time_point> until) {
  for (int attempt = 1;; ++attempt) {
    const auto marks = holdUserContent(selections, until);
    // Content put up between the reading and our offer would be lost under it: read again.
    auto result = env_.clipboard->offer(text, selections, {keystroke}, window, marks);
    if (!result.changed) return result.offer;
    if (attempt < kOfferAttempts) continue;
    // A clipboard that keeps changing that fast gets our text regardless. What was read of a
    // selection that changed since is older than what our text replaces: putting it back would
    // undo the newer content, so our text stays there instead.
    std::vector<Selection> changed;
    for (const auto& [selection, mark] : marks) {
      if (env_.clipboard->mark(selection) != mark) changed.push_back(selection);
    }
    {
      std::lock_guard lock(state_);
      for (Selection selection : changed) held_[selection].outdated = true;
    }
    return env_.clipboard->offer(text, selections, {keystroke}, window, {}).offer;
  }
}

void ClipboardPaster::startOperation() {
  std::optional<Current> awaited;
  std::optional<Clipboard::OfferId> last;
  {
    std::lock_guard lock(state_);
    ++generation_;
    busy_ = true;
    awaited = std::exchange(current_, std::nullopt);
    last = std::exchange(lastPaste_, std::nullopt);
  }
  // The earlier paste's target gets its text before ours replaces it. That holds after the
  // restore too: a target that had not asked when another application took the selections may
  // still act on its keystroke, and given ours up then, it would paste this text in place of the
  // earlier one, and again for its own keystroke.
  if (!last) return;
  const auto state =
      env_.clipboard->awaitOffer(*last, Clipboard::Await::request, kRequestPatience, kGrace);
  // A paste already put back was reported then.
  if (awaited) noteEnd(*awaited, state);
}

PasteResult ClipboardPaster::paste(const std::string& text, const PasteTarget& target) {
  std::lock_guard operation(operation_);
  startOperation();
  const std::uint64_t number = ++pastes_;
  const auto selections = pasteSelections(target.style);
  logger_.debug("clipboard: pasting into {} with {}", Public(target.name),
                Public(keysOf(target.style)));
  const auto offer = offerKeepingUserContent(text, selections, pasteKeystroke(target.style),
                                             target.window, contentDeadline());

  PasteResult result{PasteResult::Outcome::notPutUp, target.name, std::nullopt, std::nullopt};
  {
    std::lock_guard lock(state_);
    if (offer) result.clipboardNotKept = unkeptClipboard();
    if (!offer) {
      // Nothing was changed: nothing is to be put back.
      for (Selection selection : selections) held_.erase(selection);
    } else {
      for (Selection selection : selections) held_[selection].since = offer->mark;
    }
  }
  if (!offer) {
    {
      std::lock_guard lock(state_);
      busy_ = false;
    }
    logger_.error("clipboard: no display to paste on");
    return result;
  }

  // The target's answer to its keystroke: the paste is done when it asked for the text.
  Clipboard::Offer made = *offer;
  const bool read = awaitTarget(made, text, selections, target, number);
  result.outcome = read ? PasteResult::Outcome::read : PasteResult::Outcome::unread;
  if (!result.pasted() && leaveForHand(text, selections, made.mark)) {
    result.leftOn = Selection::primary;
  }
  if (!result.pasted()) {
    logger_.info("clipboard: paste {}: {} has not asked for the text{}", number,
                 Public(target.name),
                 Public(result.leftOn ? "; left on the primary selection to paste by hand" : ""));
  }

  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_);
    busy_ = false;
    generation = generation_;
    current_ = Current{made.id, number, target.name, !result.pasted()};
    lastPaste_ = made.id;
    offeredAt_ = env_.mainQueue->now();
    lastRequestAt_.reset();
    requestsSeen_ = 0;
  }
  env_.mainQueue->async([weak = weak_from_this(), generation] {
    if (auto self = weak.lock()) self->reschedule(generation);
  });
  return result;
}

bool ClipboardPaster::awaitTarget(Clipboard::Offer& offer, const std::string& text,
                                  const std::vector<Selection>& selections,
                                  const PasteTarget& target, std::uint64_t number) {
  for (int attempt = 1;; ++attempt) {
    const auto state =
        env_.clipboard->awaitOffer(offer.id, Clipboard::Await::firstRequest, kRequestPatience);
    if (state.requests > 0) return true;
    if (!state.superseded || attempt == kPasteAttempts) return false;
    // Another application took the clipboard between our keystroke and the target's request
    // (the user, or a program, copied in that instant): the target reads that newer content.
    // Once the target has handled its keystroke, the text is put up again with a new one, and
    // the newer content is what goes back afterwards. Without that answer a second keystroke
    // might meet the first one still unhandled, and the text would arrive twice.
    if (!env_.clipboard->awaitEventsHandled(target.window, kRequestPatience)) return false;
    logger_.info(
        "clipboard: paste {} into {}: another application took the clipboard before it asked; "
        "pasting again",
        number, Public(target.name));
    const auto again = offerKeepingUserContent(text, selections, pasteKeystroke(target.style),
                                               target.window, contentDeadline());
    if (!again) return false;
    offer = *again;
    std::lock_guard lock(state_);
    for (Selection selection : selections) held_[selection].since = offer.mark;
  }
}

std::optional<PasteResult::Unkept> ClipboardPaster::unkeptClipboard() const {
  const auto held = held_.find(Selection::clipboard);
  if (held == held_.end() || held->second.snapshot.complete || !held->second.snapshot.owned) {
    return std::nullopt;
  }
  const auto& snapshot = held->second.snapshot;
  return PasteResult::Unkept{contentKindOf(snapshot.missingTypes), snapshot.shortfall};
}

PasteResult ClipboardPaster::leaveOnPrimary(const std::string& text, const PasteTarget& target) {
  std::lock_guard operation(operation_);
  PasteResult result{PasteResult::Outcome::unread, target.name, std::nullopt, std::nullopt};
  if (env_.clipboard->offer(text, {Selection::primary}, {}, 0, {}).offer) {
    result.leftOn = Selection::primary;
  }
  std::lock_guard lock(state_);
  // What the primary selection held before is not put back over the text.
  if (result.leftOn) held_.erase(Selection::primary);
  result.clipboardNotKept = unkeptClipboard();
  return result;
}

bool ClipboardPaster::leaveForHand(const std::string& text,
                                   const std::vector<Selection>& selections,
                                   ClipboardMark offered) {
  const bool onPrimary =
      std::find(selections.begin(), selections.end(), Selection::primary) != selections.end();
  bool left = onPrimary && env_.clipboard->mark(Selection::primary) == offered;
  if (!left) left = env_.clipboard->offer(text, {Selection::primary}, {}, 0, {}).offer.has_value();
  // What the primary selection held before is not put back over the text.
  if (left) {
    std::lock_guard lock(state_);
    held_.erase(Selection::primary);
  }
  return left;
}

std::optional<std::string> ClipboardPaster::copy(const PasteTarget& target) {
  const auto keystroke = copyKeystroke(target.style);
  if (!keystroke) return std::nullopt;
  std::lock_guard operation(operation_);
  startOperation();
  // The clipboard is emptied for the copy: a copy that changes nothing (no selection, an
  // application that ignores the keystroke) must not hand on whatever the clipboard held, which
  // may be a password.
  const auto offer = offerKeepingUserContent(std::nullopt, {Selection::clipboard}, *keystroke,
                                             target.window, std::nullopt);
  std::optional<std::string> copied;
  if (offer) {
    const auto state =
        env_.clipboard->awaitOffer(offer->id, Clipboard::Await::supersession, kCopyPatience);
    ClipboardMark since = offer->mark;
    if (state.superseded) {
      copied = plainTextOf(env_.clipboard->snapshot(Selection::clipboard, kUserContentLimits));
      since = env_.clipboard->mark(Selection::clipboard);
    }
    std::lock_guard lock(state_);
    held_[Selection::clipboard].since = since;
  }
  std::lock_guard lock(state_);
  if (!offer) held_.erase(Selection::clipboard);
  busy_ = false;
  return copied;
}

void ClipboardPaster::noteEnd(const Current& paste, const Clipboard::OfferState& state) {
  if (state.requests == 0) {
    // Whatever the target reads for its keystroke now is not the dictation: another
    // application's newer content, or nothing.
    logger_.info("clipboard: paste {} into {} not pasted: {}", paste.number,
                 Public(paste.application),
                 Public(state.superseded ? "another application took the clipboard before it asked"
                                         : "it never asked for the text"));
  } else if (paste.reportedUnread) {
    logger_.info("clipboard: paste {} into {} was read late", paste.number,
                 Public(paste.application));
  }
}

void ClipboardPaster::restoreNow() {
  std::lock_guard operation(operation_);
  std::unique_lock lock(state_);
  ++generation_;
  if (current_) noteEnd(*current_, env_.clipboard->offerState(current_->offer));
  restoreHeld(lock);
}

void ClipboardPaster::reschedule(std::uint64_t generation) {
  std::unique_lock lock(state_);
  if (generation != generation_ || busy_ || !current_) return;
  if (timer_) timer_->cancel();
  timer_.reset();
  const auto state = env_.clipboard->offerState(current_->offer);
  const auto now = env_.mainQueue->now();
  if (state.requests > requestsSeen_) {
    requestsSeen_ = state.requests;
    lastRequestAt_ = now;
  }
  auto due = lastRequestAt_ ? std::min(*lastRequestAt_ + kGrace, offeredAt_ + kLongestHold)
                            : offeredAt_ + kUnreadHold;
  // Taken by another application: the target can no longer read our text.
  if (state.superseded) due = now;
  if (now >= due) {
    noteEnd(*current_, state);
    restoreHeld(lock);
    return;
  }
  timer_ = env_.mainQueue->asyncAfter(due - now, [weak = weak_from_this(), generation] {
    if (auto self = weak.lock()) self->reschedule(generation);
  });
}

void ClipboardPaster::restoreHeld(std::unique_lock<std::mutex>& state) {
  if (timer_) timer_->cancel();
  timer_.reset();
  current_.reset();
  auto held = std::exchange(held_, {});
  state.unlock();
  for (auto& [selection, content] : held) {
    if (content.outdated) {
      logger_.info("clipboard: the {} kept changing as it was read; the pasted text stays on it",
                   Public(nameOf(selection)));
      continue;
    }
    if (content.snapshot.dataByType.empty() && !content.snapshot.complete) {
      // Nothing of it could be read: emptying the selection would lose the user's content for
      // sure, so our text stays.
      logger_.error("clipboard: nothing of the {} could be read; the pasted text stays on it",
                    Public(nameOf(selection)));
      continue;
    }
    env_.clipboard->restore(selection, std::move(content.snapshot), content.since,
                            [logger = logger_, selection](bool restored) {
                              if (!restored) {
                                logger.debug("clipboard: the {} changed meanwhile; left as it is",
                                             Public(nameOf(selection)));
                              }
                            });
  }
}

}  // namespace vqapp
