/*
 * Keeps the offers' records and the awaited pings under one mutex, with one condition variable for
 * all waiters. Supersessions and counted requests change a record under the lock and are announced
 * through notify once it is released, since notify locks the same mutex. Waiters check their own
 * condition again after each wake-up, which may concern another offer or a ping. Requests count
 * only after keysPosted has been called for their offer.
 */
#include "Vocalquill/Platform/Linux/x11_offer_book.hpp"

#include <algorithm>

#include "Vocalquill/Platform/Linux/x11_selection_server.hpp"

namespace vqapp::x11 {
namespace {

// How many offers are remembered for their state.
constexpr std::size_t kRememberedOffers = 64;

}  // namespace

void OfferBook::remember(OfferId id, const std::vector<Selection>& selections, bool anyClient,
                         std::uint32_t targetClient) {
  std::lock_guard lock(mutex_);
  Record record;
  record.selections = selections;
  record.anyClient = anyClient;
  record.targetClient = targetClient;
  record.madeAt = Steady::now();
  // An id used again gets a fresh record, counts included. The map is ordered by id, so trimming
  // drops the smallest ids, which are the oldest as long as ids grow.
  offers_[id] = record;
  while (offers_.size() > kRememberedOffers) offers_.erase(offers_.begin());
}

void OfferBook::keysPosted(OfferId id, Time keysFrom) {
  std::lock_guard lock(mutex_);
  if (auto it = offers_.find(id); it != offers_.end()) {
    it->second.keysFrom = keysFrom;
    it->second.keysPosted = true;
    // Patience in await now runs from the keystroke. A waiter already asleep is not woken; it
    // finds the later deadline when its old one passes.
    it->second.madeAt = Steady::now();
  }
}

void OfferBook::supersede(Selection selection) {
  std::vector<OfferId> changed;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, record] : offers_) {
      // Skipped so that the listener hears of an offer's supersession once.
      if (record.state.superseded) continue;
      if (std::find(record.selections.begin(), record.selections.end(), selection) ==
          record.selections.end()) {
        continue;
      }
      record.state.superseded = true;
      changed.push_back(id);
    }
  }
  notify(changed);
}

void OfferBook::countRequest(OfferId id, std::uint32_t client, Time time) {
  bool counted = false;
  {
    std::lock_guard lock(mutex_);
    auto it = offers_.find(id);
    if (it != offers_.end()) {
      Record& record = it->second;
      const bool fromTarget = record.anyClient || client == record.targetClient;
      // CurrentTime on either side gives nothing to compare, so the request is accepted.
      // Otherwise, with keysFrom at 5000, a request at 4990 is left out and one at 5000 counts.
      const bool forTheKeys =
          record.keysPosted && (time == CurrentTime || record.keysFrom == CurrentTime ||
                                !timeBefore(time, record.keysFrom));
      if (fromTarget && forTheKeys) {
        record.lastRequestAt = Steady::now();
        if (record.state.requests++ == 0) record.firstRequestAt = record.lastRequestAt;
        counted = true;
      }
    }
  }
  if (counted) notify({id});
}

OfferBook::OfferState OfferBook::state(OfferId id) {
  std::lock_guard lock(mutex_);
  auto it = offers_.find(id);
  return it == offers_.end() ? OfferState{0, true} : it->second.state;
}

OfferBook::OfferState OfferBook::await(OfferId id, Clipboard::Await until, Duration patience,
                                       Duration quiet) {
  std::unique_lock lock(mutex_);
  while (true) {
    // Looked up again on each pass, because the wait releases the lock and remember may drop the
    // record meanwhile.
    auto it = offers_.find(id);
    if (it == offers_.end()) return OfferState{0, true};
    const Record& record = it->second;
    Steady::time_point deadline = record.madeAt + patience;
    if (until == Clipboard::Await::supersession) {
      if (record.state.superseded) return record.state;
    } else if (until == Clipboard::Await::firstRequest) {
      if (record.state.superseded || record.state.requests > 0) return record.state;
    } else if (record.state.requests > 0) {
      // Each request extends the wait by `quiet`, capped at `patience` after the first. With 200
      // ms and 1000 ms, requests from 300 to 1200 ms end it at 1300, not 1400.
      deadline = std::min(record.lastRequestAt + quiet, record.firstRequestAt + patience);
    }
    if (Steady::now() >= deadline) return record.state;
    changed_.wait_until(lock, deadline);
  }
}

void OfferBook::setListener(std::function<void(OfferId)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::make_shared<std::function<void(OfferId)>>(std::move(listener));
}

void OfferBook::notify(const std::vector<OfferId>& offers) {
  if (offers.empty()) return;
  changed_.notify_all();
  std::shared_ptr<std::function<void(OfferId)>> listener;
  {
    std::lock_guard lock(mutex_);
    // The copy keeps the callable alive while it runs unlocked, even if setListener replaces it;
    // the old listener may thus still be called after setListener returns.
    listener = listener_;
  }
  if (!listener || !*listener) return;
  for (OfferId id : offers) (*listener)(id);
}

void OfferBook::pingSent(const Ping& ping) {
  std::lock_guard lock(mutex_);
  pings_.push_back(ping);
}

void OfferBook::pongReceived(const Ping& pong) {
  {
    std::lock_guard lock(mutex_);
    // Only the pings still awaited: a client cannot fill the list with answers of its own.
    if (std::find(pings_.begin(), pings_.end(), pong) == pings_.end()) return;
    pongs_.push_back(pong);
  }
  changed_.notify_all();
}

bool OfferBook::awaitPong(const Ping& ping, Steady::time_point deadline) {
  std::unique_lock lock(mutex_);
  const bool answered = changed_.wait_until(lock, deadline, [&] {
    return std::find(pongs_.begin(), pongs_.end(), ping) != pongs_.end();
  });
  // Both entries go on a timeout too, so a late answer finds no awaited ping and is dropped by
  // pongReceived.
  std::erase(pongs_, ping);
  std::erase(pings_, ping);
  return answered;
}

}  // namespace vqapp::x11
