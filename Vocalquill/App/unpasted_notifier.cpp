#include "Vocalquill/App/unpasted_notifier.hpp"

namespace vqapp {

UnpastedDictationNotifier::UnpastedDictationNotifier(AppState& appState, Raise raise) {
  // The state is only ever notified while it exists, so the callback may hold it plainly.
  subscription_ =
      appState.observe([state = &appState, raise = std::move(raise)](AppStateProperty property) {
        if (property != AppStateProperty::sessionState) return;
        if (state->sessionState() != SessionState::idle) return;
        if (const auto& unpasted = state->unpastedText()) {
          raise(unpastedNotice(*unpasted, UnpastedKind::dictation));
        }
      });
}

}  // namespace vqapp
