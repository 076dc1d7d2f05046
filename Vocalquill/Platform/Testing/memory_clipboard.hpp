#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "Vocalquill/Platform/clipboard.hpp"

namespace vqapp::testing {

// The two selections in memory. The test plays the other applications: `onPost` is the focused
// application answering the keystrokes of an offer (for example reading the text with `read`, or
// copying with `copyFromOtherApplication`). Nothing here waits: awaitOffer answers with the
// state as it is. The plain-text type it writes is "text/plain".
class MemoryClipboard final : public Clipboard {
 public:
  using Data = std::vector<std::pair<std::string, std::string>>;

  // ---- The other applications' side ----

  // Runs inside offer, once the text is up, when the offer has keystrokes.
  std::function<void(const std::vector<Keystroke>&)> onPost;
  // Runs as a snapshot starts: what other applications do while one is read.
  std::function<void(Selection)> onSnapshot;
  // False: there is no display, offers fail.
  bool available = true;
  // Whether the focused application answers a ping; runs `onPing` first when it does.
  bool answersPings = true;
  std::function<void()> onPing;
  // When set, a snapshot stops after this many types and says it is incomplete for
  // `shortfall`, naming the types left out.
  std::optional<std::size_t> typesReadInTime;
  ClipboardSnapshot::Shortfall shortfall = ClipboardSnapshot::Shortfall::notServed;

  // Another application takes `selection` with `data`.
  void putFromOtherApplication(Selection selection, Data data) {
    std::vector<OfferId> superseded;
    {
      std::lock_guard lock(mutex_);
      Held& held = held_[selection];
      if (held.offer) superseded.push_back(*held.offer);
      held = Held{std::move(data), true, std::nullopt, ++changes_, false};
      for (OfferId id : superseded) offers_[id].state.superseded = true;
    }
    tell(superseded);
  }
  void copyFromOtherApplication(Selection selection, const std::string& text) {
    putFromOtherApplication(selection, {{"text/plain", text}});
  }

  // An application reads the selection's plain text, as a paste does: a request of the offer
  // that holds it, counted when `byTarget`.
  std::optional<std::string> read(Selection selection, bool byTarget = true) {
    std::optional<OfferId> requested;
    std::optional<std::string> text;
    {
      std::lock_guard lock(mutex_);
      const Held& held = held_[selection];
      for (const auto& [type, bytes] : held.data) {
        if (type == "text/plain") text = bytes;
      }
      if (held.offer && byTarget && text) {
        ++offers_[*held.offer].state.requests;
        requested = held.offer;
      }
    }
    if (requested) tell({*requested});
    return text;
  }

  // ---- What the test looks at ----

  Data data(Selection selection) const {
    std::lock_guard lock(mutex_);
    auto it = held_.find(selection);
    return it == held_.end() ? Data{} : it->second.data;
  }
  bool owned(Selection selection) const {
    std::lock_guard lock(mutex_);
    auto it = held_.find(selection);
    return it != held_.end() && it->second.owned;
  }
  std::vector<Keystroke> posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  void clearPosted() {
    std::lock_guard lock(mutex_);
    posted_.clear();
  }
  int snapshots() const {
    std::lock_guard lock(mutex_);
    return snapshots_;
  }
  // The target window of each offer, in order.
  std::vector<std::uint64_t> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  // The last offer made, and each offer awaited in that way, in order.
  OfferId lastOffer() const {
    std::lock_guard lock(mutex_);
    return lastOffer_;
  }
  std::vector<OfferId> awaited(Await until) const {
    std::lock_guard lock(mutex_);
    std::vector<OfferId> offers;
    for (const auto& [offer, how] : awaited_) {
      if (how == until) offers.push_back(offer);
    }
    return offers;
  }

  // ---- Clipboard ----

  ClipboardSnapshot snapshot(Selection selection, ReadLimits) override {
    if (onSnapshot) onSnapshot(selection);
    std::lock_guard lock(mutex_);
    ++snapshots_;
    const Held& held = held_[selection];
    ClipboardSnapshot snapshot;
    for (const auto& [type, bytes] : held.data) snapshot.dataByType.emplace_back(type, bytes);
    snapshot.owned = held.owned;
    if (typesReadInTime && snapshot.dataByType.size() > *typesReadInTime) {
      for (std::size_t i = *typesReadInTime; i < snapshot.dataByType.size(); ++i) {
        snapshot.missingTypes.push_back(snapshot.dataByType[i].first);
      }
      snapshot.dataByType.resize(*typesReadInTime);
      snapshot.complete = false;
      snapshot.shortfall = shortfall;
    }
    return snapshot;
  }

  // What an offer or a restore of ours left there, when it is still there.
  std::optional<ClipboardSnapshot> heldByUs(Selection selection) override {
    std::lock_guard lock(mutex_);
    const Held& held = held_[selection];
    if (!held.ours || !held.owned) return std::nullopt;
    ClipboardSnapshot snapshot;
    for (const auto& [type, bytes] : held.data) snapshot.dataByType.emplace_back(type, bytes);
    snapshot.owned = true;
    return snapshot;
  }

  ClipboardMark mark(Selection selection) override {
    std::lock_guard lock(mutex_);
    return held_[selection].mark;
  }

  OfferResult offer(const std::optional<std::string>& text,
                    const std::vector<Selection>& selections,
                    const std::vector<Keystroke>& keystrokes, std::uint64_t target,
                    const std::map<Selection, ClipboardMark>& unchangedSince) override {
    Offer made;
    {
      std::lock_guard lock(mutex_);
      if (!available) return {};
      for (const auto& [selection, mark] : unchangedSince) {
        if (held_[selection].mark != mark) return OfferResult{std::nullopt, true};
      }
      made = Offer{++lastOffer_, ++changes_};
      offers_[made.id] = Record{};
      targets_.push_back(target);
      for (Selection selection : selections) {
        Data data;
        if (text) data = {{"text/plain", *text}};
        held_[selection] = Held{std::move(data), true, made.id, made.mark, true};
      }
      posted_.insert(posted_.end(), keystrokes.begin(), keystrokes.end());
    }
    if (onPost && !keystrokes.empty()) onPost(keystrokes);
    return OfferResult{made, false};
  }

  OfferState offerState(OfferId offer) override {
    std::lock_guard lock(mutex_);
    auto it = offers_.find(offer);
    return it == offers_.end() ? OfferState{0, true} : it->second.state;
  }

  OfferState awaitOffer(OfferId offer, Await until, Duration, Duration) override {
    {
      std::lock_guard lock(mutex_);
      awaited_.emplace_back(offer, until);
    }
    return offerState(offer);
  }

  bool awaitEventsHandled(std::uint64_t, Duration) override {
    if (answersPings && onPing) onPing();
    return answersPings;
  }

  void setOfferListener(std::function<void(OfferId)> listener) override {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }

  void restore(Selection selection, ClipboardSnapshot snapshot, ClipboardMark since,
               std::function<void(bool)> done) override {
    bool restored = false;
    {
      std::lock_guard lock(mutex_);
      Held& held = held_[selection];
      if (held.mark == since) {
        Data data;
        if (snapshot.owned) {
          for (const auto& [type, bytes] : snapshot.dataByType) data.emplace_back(type, bytes);
        }
        held = Held{std::move(data), snapshot.owned, std::nullopt, ++changes_, true};
        restored = true;
      }
    }
    if (done) done(restored);
  }

 private:
  struct Held {
    Data data;
    bool owned = false;
    std::optional<OfferId> offer;  // the offer up there, if any
    ClipboardMark mark = 0;
    bool ours = false;  // put there by an offer or a restore
  };
  struct Record {
    OfferState state;
  };

  void tell(const std::vector<OfferId>& offers) {
    std::function<void(OfferId)> listener;
    {
      std::lock_guard lock(mutex_);
      listener = listener_;
    }
    if (!listener) return;
    for (OfferId id : offers) listener(id);
  }

  mutable std::mutex mutex_;
  std::map<Selection, Held> held_;
  std::map<OfferId, Record> offers_;
  std::function<void(OfferId)> listener_;
  std::vector<Keystroke> posted_;
  std::vector<std::uint64_t> targets_;
  std::vector<std::pair<OfferId, Await>> awaited_;
  ClipboardMark changes_ = 0;
  OfferId lastOffer_ = 0;
  int snapshots_ = 0;
};

}  // namespace vqapp::testing
