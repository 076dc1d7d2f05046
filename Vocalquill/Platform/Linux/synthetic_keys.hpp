#pragma once

// The key presses and releases this process synthesises itself (the paste's Control+V and the
// modifier releases around it). They reach the X server's raw-event stream like the user's keys,
// through the XTEST device; the event tap checks them off here so that a paste during a hold of
// the right Super key is not taken for its release. One ledger per process.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace vqapp::SyntheticKeys {

struct Entry {
  std::uint32_t keyCode = 0;  // X key code
  bool press = false;
  std::chrono::steady_clock::time_point at;
};

// Raw events arrive within milliseconds; an entry not seen by then never will be.
inline constexpr std::chrono::seconds kEntryLifetime{2};

struct Ledger {
  std::mutex mutex;
  std::deque<Entry> entries;
};

inline Ledger& ledger() {
  static auto* instance = new Ledger();  // never destroyed: threads may post at exit
  return *instance;
}

// Called just before the key event is posted.
inline void expect(std::uint32_t keyCode, bool press) {
  auto& l = ledger();
  std::lock_guard lock(l.mutex);
  l.entries.push_back(Entry{keyCode, press, std::chrono::steady_clock::now()});
}

// Whether an event from the XTEST device is one of ours; if so it is checked off.
inline bool consume(std::uint32_t keyCode, bool press) {
  auto& l = ledger();
  std::lock_guard lock(l.mutex);
  const auto now = std::chrono::steady_clock::now();
  while (!l.entries.empty() && now - l.entries.front().at > kEntryLifetime) l.entries.pop_front();
  for (auto it = l.entries.begin(); it != l.entries.end(); ++it) {
    if (it->keyCode == keyCode && it->press == press) {
      l.entries.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace vqapp::SyntheticKeys
