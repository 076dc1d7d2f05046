#pragma once

// What became of the clipboard layer's offers: which were superseded by another owner, and how
// many requests each one's target made for its keystroke; and the window manager's pings awaited
// for them. Written by the layer's thread, read and awaited by any other.

#include <X11/Xlib.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Vocalquill/Platform/Linux/x11_selection_protocol.hpp"
#include "Vocalquill/Platform/clipboard.hpp"

namespace vqapp::x11 {

// A ping sent to a window, told apart by its time.
struct Ping {
  Window window;
  Time time;
  bool operator==(const Ping&) const = default;
};

class OfferBook {
 public:
  using OfferId = Clipboard::OfferId;
  using OfferState = Clipboard::OfferState;

  // A new offer on `selections`, whose requests count when they come from `targetClient` (from
  // any client when `anyClient`). Only the newest offers are kept.
  void remember(OfferId id, const std::vector<Selection>& selections, bool anyClient,
                std::uint32_t targetClient);
  // The offer's keystroke is being posted: requests from `keysFrom` on are for it.
  void keysPosted(OfferId id, Time keysFrom);
  // Another owner took `selection`: every offer on it is superseded.
  void supersede(Selection selection);
  // A request for the offer's data from `client` at `time`; it counts when it is the target's,
  // for the keystroke (not earlier).
  void countRequest(OfferId id, std::uint32_t client, Time time);

  OfferState state(OfferId id);
  OfferState await(OfferId id, Clipboard::Await until, Duration patience, Duration quiet);
  void setListener(std::function<void(OfferId)> listener);

  // A ping was sent; only the answers to pings sent are taken.
  void pingSent(const Ping& ping);
  void pongReceived(const Ping& pong);
  // Waits for the answer to `ping` (any thread but the layer's own).
  bool awaitPong(const Ping& ping, Steady::time_point deadline);

 private:
  struct Record {
    OfferState state;
    std::vector<Selection> selections;
    std::uint32_t targetClient = 0;
    bool anyClient = true;
    Time keysFrom = CurrentTime;  // the earliest time of the offer's keystroke
    bool keysPosted = false;      // requests before the keystroke are not for it
    Steady::time_point madeAt;
    Steady::time_point firstRequestAt;
    Steady::time_point lastRequestAt;
  };

  void notify(const std::vector<OfferId>& offers);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Ping> pings_;  // awaited
  std::vector<Ping> pongs_;  // answered, until their waiter takes them
  std::map<OfferId, Record> offers_;
  std::shared_ptr<std::function<void(OfferId)>> listener_;
};

}  // namespace vqapp::x11
