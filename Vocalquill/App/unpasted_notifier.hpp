#pragma once

// Tells the user, once for each dictation, that text of it did not reach the focused
// application: as the dictation ends, however many of its pastes were not taken, a notice names
// the application and says how to paste the text by hand. The coordinator raises it as a lasting
// notice: the user may open the menu-bar window long after. Main queue only, like the state it
// follows.

#include <functional>
#include <string>

#include "Vocalquill/App/app_state.hpp"

namespace vqapp {

class UnpastedDictationNotifier {
 public:
  using Raise = std::function<void(const std::string& notice)>;

  UnpastedDictationNotifier(AppState& appState, Raise raise);

 private:
  Subscription subscription_;
};

}  // namespace vqapp
