#pragma once

#include <set>

#include "Vocalquill/Platform/accessibility.hpp"

namespace vqapp::testing {

class ScriptedAccessibility final : public Accessibility {
 public:
  bool trusted = true;
  // What a trust request does while untrusted: turn trust on, or be refused with this reason.
  std::optional<std::string> refusal;
  std::optional<std::string> selection;
  bool terminalFocused = false;
  int trustRequests = 0;
  int reads = 0;

  bool isProcessTrusted() override { return trusted; }
  TrustRequestResult requestTrust() override {
    if (trusted) return {TrustRequest::alreadyTrusted, {}};
    ++trustRequests;
    if (refusal) return {TrustRequest::refused, *refusal};
    setTrusted(true);
    return {TrustRequest::granted, {}};
  }
  std::optional<std::string> focusedSelectedText() override {
    ++reads;
    return selection;
  }
  bool focusIsTerminal() override { return terminalFocused; }
  // Where a fresh read finds the selection; unset: `selection`, in one field of one window.
  std::optional<SelectionPlace> place;
  int placeReads = 0;
  // Answered at once, on the caller's thread.
  void readSelectionPlace(std::function<void(SelectionPlace)> answer) override {
    ++placeReads;
    if (place) return answer(*place);
    SelectionPlace found{true, "window", "field", 0, 0, selection.value_or("")};
    found.end = static_cast<std::int64_t>(found.text.size());
    answer(found);
  }
  // The processes whose applications are on the accessibility bus; lookups are answered at once.
  std::set<std::uint32_t> applicationsOnBus;
  int lookups = 0;
  void findApplication(std::uint32_t pid, std::function<void(bool)> answer) override {
    ++lookups;
    answer(applicationsOnBus.count(pid) > 0);
  }
  Subscription observeTrust(std::function<void()> changed) override {
    return observers_.add(std::move(changed));
  }

  // The desktop's switch turned, by whatever hand: observers hear of it.
  void setTrusted(bool value) {
    trusted = value;
    observers_.notify();
  }

 private:
  ObserverList<> observers_;
};

}  // namespace vqapp::testing
